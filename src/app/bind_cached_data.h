#pragma once
#include "app/dispatch.h"

namespace ovaro::app {

// The commands of the assessment cache, the data cache, the permission states and the baseline photos.
void bind_cached_data(Dispatcher& dispatcher);

}  // namespace ovaro::app
