#pragma once
#include "platform/facilities.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/processes.h"

namespace ovaro::platform::linux_ {

// The Linux implementation of every facility; `kill_scope` limits which processes may be ended.
Facilities facilities(KillScope kill_scope = KillScope::any);

// The program: the GTK shell on the embedded pages, the Linux facilities, the ".env" search from the
// working directory.
int run_program(int argc, char** argv, const GtkShellOptions& options);

}  // namespace ovaro::platform::linux_
