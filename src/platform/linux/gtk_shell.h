#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace ovaro::platform::linux_ {

// The GTK window shell with its web view.
std::unique_ptr<Shell> make_gtk_shell(std::vector<std::string> args);

}  // namespace ovaro::platform::linux_
