#pragma once
#include "app/dispatch.h"

namespace ovaro::app {

// The radio environment commands: the adapter check with its baseline, monitoring start and stop, and
// the on-demand queueing of stored snapshots.
void bind_environment(Dispatcher& dispatcher);

}  // namespace ovaro::app
