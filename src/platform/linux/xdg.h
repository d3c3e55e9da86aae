#pragma once
// The per-user base directories of the XDG layout, read from the environment at each call.
#include <filesystem>

#include "base/result.h"

namespace ovaro::platform::linux_::xdg {

// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> config_home();

// The application data directory: the data home's folder named after the identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace ovaro::platform::linux_::xdg
