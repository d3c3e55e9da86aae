#pragma once
// The program as it is started: the GTK shell on the embedded pages, the Linux facilities and the core's
// wiring. It sits above everything, so that the platform layer never reaches up into the core.
#include "platform/linux/gtk_shell.h"

namespace ovaro::program {

// The ".env" search starts from the working directory.
int run_program(int argc, char** argv, const platform::linux_::GtkShellOptions& options);

}  // namespace ovaro::program
