#pragma once
// The sync worker: empties the sync queue for the life of the process. A pass every 5 s (10, 20, 40,
// then 60 s after passes that could not read the queue), earlier when woken; nothing while a submission
// commits or the network is not online; while nobody is signed in it sleeps until a sign-in wakes it, and with
// nothing in the queue left to send, until something is written to it (then the pass comes once the pause after
// the last one is over). A pass takes at most 20 due items, oldest first, and sends them one at a time, 200 ms
// apart. Tag "[SyncEngine]".
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/pause.h"
#include "db/handle.h"
#include "http/client.h"
#include "platform/shell.h"
#include "service/services.h"
#include "sync/outcome.h"

namespace ovaro::sync {

inline constexpr auto kSyncRequestTimeout = std::chrono::seconds(30);
inline constexpr auto kItemSpacing = std::chrono::milliseconds(200);

// The pause before the next pass after `failures` failed passes in a row.
std::chrono::seconds pause_after(std::uint32_t failures);

// Start-up of the worker's handle: items a previous process left in "processing" back to "pending".
void prepare_queue(db::DbState& db);

struct SyncRun {
  platform::App& app;
  service::Services& services;
  db::DbState& db;
  http::Client& client;
  SyncConfig config;
};

// One pass: the number of items the service took, or the text of a queue that could not be read. When the
// service took any and the session lasted to the end of the pass, the time is recorded as the last send.
Result<std::uint32_t> process_queue(SyncRun& run, std::stop_token stop = {});

// Starts the worker on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_sync_worker(platform::App& app, std::shared_ptr<service::Services> services,
                               std::shared_ptr<db::DbState> db);

}  // namespace ovaro::sync
