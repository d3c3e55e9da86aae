#pragma once
#include <filesystem>
#include <optional>

#include "app/managed_state.h"
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::app::setup {

struct Options {
  // Used instead of the shell's application data directory (the headless runner's --data-dir).
  std::optional<std::filesystem::path> data_dir;
};

// Runs once before the first command: the data directory, the settings store and the managed state, then
// the background set-up (tray, application menu, window shown or kept hidden).
Status on_setup(platform::App& app, ManagedState& state, const Options& options);

}  // namespace ovaro::app::setup
