#pragma once
// The background status's commands: get_background_status and sync_now.
#include "app/dispatch.h"

namespace ovaro::app {

void bind_background(Dispatcher& dispatcher);

}  // namespace ovaro::app
