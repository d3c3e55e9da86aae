#pragma once
#include "platform/facilities.h"
#include "platform/linux/gtk_shell.h"

namespace ovaro::platform::linux_ {

// The Linux implementation of every facility.
Facilities facilities();

// The program: the GTK shell on the embedded pages, the Linux facilities, the ".env" search from the
// working directory.
int run_program(int argc, char** argv, const GtkShellOptions& options);

}  // namespace ovaro::platform::linux_
