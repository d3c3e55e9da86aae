#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/app_scheme.h"
#include "platform/linux/gtk_app.h"
#include "platform/shell.h"

namespace ovaro::platform::linux_ {

// The GTK window shell with its web view. `args` are the process arguments, the program path first;
// `assets` serves the app's own scheme.
std::unique_ptr<Shell> make_gtk_shell(std::vector<std::string> args, AssetServer assets, GtkShellOptions options = {});

}  // namespace ovaro::platform::linux_
