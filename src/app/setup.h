#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/managed_state.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/kept/files.h"
#include "platform/facilities.h"
#include "platform/shell.h"

namespace ovaro::app::setup {

struct Options {
  // Used instead of the shell's application data directory (the headless runner's --data-dir).
  std::optional<std::filesystem::path> data_dir = {};
  // The service on another host than the build's ("http://127.0.0.1:<port>", the local service of a test).
  std::optional<std::string> service_host = {};
  // Off for runs that must talk to no service at all (the headless runner without a service).
  bool start_workers = true;
  // Told each step of the switch to the student whose session the keychain holds (db/user_scope.h).
  db::kept::files::StepHook at_switch_step = {};
};

// What the set-up opens for the background workers, which take their handles as they start.
struct WorkerHandles {
  std::shared_ptr<db::DbState> sync;
  std::shared_ptr<db::DbState> prefetch;
  std::shared_ptr<db::DbState> chunk_upload;
  // Asked to stop and joined when the handles go, so that no worker outlives what it uses.
  std::jthread network_monitor;
  std::jthread sync_worker;
  std::jthread prefetch_worker;
  std::jthread sse;
  std::jthread updater;  // last, so that it stops first
  std::jthread chunk_upload_worker;
  std::jthread background_watch;
};

// Runs once before the first command: the local key, the data directory and the settings store, the
// database handles with the receipts restored, the managed state, the background workers, and last the
// background set-up (tray, application menu, the window shown or kept hidden).
Status on_setup(platform::App& app, platform::Facilities& facilities, ManagedState& state, WorkerHandles& workers,
                const Options& options);

}  // namespace ovaro::app::setup
