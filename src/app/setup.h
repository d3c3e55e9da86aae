#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "app/managed_state.h"
#include "base/result.h"
#include "db/mod.h"
#include "platform/facilities.h"
#include "platform/shell.h"

namespace ovaro::app::setup {

struct Options {
  // Used instead of the shell's application data directory (the headless runner's --data-dir).
  std::optional<std::filesystem::path> data_dir;
};

// What the set-up opens for the background workers, which take their handles as they start.
struct WorkerHandles {
  std::shared_ptr<db::DbState> sync;
};

// Runs once before the first command: the local key, the data directory and the settings store, the
// database handles with the receipts restored, and the managed state; last the background set-up (tray,
// application menu, the window shown or kept hidden).
Status on_setup(platform::App& app, platform::Facilities& facilities, ManagedState& state, WorkerHandles& workers,
                const Options& options);

}  // namespace ovaro::app::setup
