#pragma once
// The background companion's part of the set-up: the status record, the tray, the window lifecycle,
// then the status watcher.
#include <thread>

#include "background/status.h"
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::background {

// The last step of the set-up hook; an error of the tray or of the application menu fails the set-up.
// Answers the watcher's thread, which runs until it is asked to stop.
Result<std::jthread> setup(platform::App& app, status::WatchSources sources);

}  // namespace ovaro::background
