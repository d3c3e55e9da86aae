#pragma once
#include "platform/facilities.h"
#include "platform/linux/processes.h"

namespace ovaro::platform::linux_ {

// The Linux implementation of every facility; `kill_scope` limits which processes may be ended.
Facilities facilities(KillScope kill_scope = KillScope::any);

}  // namespace ovaro::platform::linux_
