#pragma once
// The prefetch worker: a first pass right after the start pause, then one after every pause, for the life
// of the process. The pause is 45 s while the event stream is down and 180 s while it is up (its hints then
// end a pause early), doubled for each failed pass in a row up to 300 s; a sign-in ends any pause at once.
// Passes woken by hints are at least kHintPassSpacing apart. No pass while a submission is in progress,
// while the network is not online or while nobody is signed in; then the worker sleeps with no timer until a
// sign-in wakes it, as the other workers do (auth/sign_in_wait.h). A pass that could not act for the student
// (it began while a change of student ran, the keychain could not be read for a moment) keeps the pause.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "db/handle.h"
#include "platform/shell.h"
#include "prefetch/breaker.h"
#include "prefetch/pass_request.h"
#include "service/services.h"
#include "sse/hints.h"

namespace ovaro::prefetch {

inline constexpr auto kPrefetchRequestTimeout = std::chrono::seconds(30);
inline constexpr auto kStartPause = std::chrono::seconds(15);
// A service that sends hint after hint gets one pass in this time, not one per hint.
inline constexpr auto kHintPassSpacing = std::chrono::seconds(10);

// The pause before the next pass after `failures` failed passes in a row.
std::chrono::seconds pause_before_pass(std::uint32_t failures, bool stream_connected);

struct WorkerDeps {
  platform::App& app;
  std::shared_ptr<service::Services> services;  // bases, keychain and the clock of the pauses
  std::shared_ptr<db::DbState> db;              // handle 3, used by nobody else
  sse::HintChannel& hints = sse::HINTS;
  Breakers& breakers = prefetch::breakers();
  PassRequest& sign_in = prefetch::SIGN_IN;
};

// The loop, on the calling thread, until `stop` is requested.
void run_worker(WorkerDeps deps, std::stop_token stop);

// Starts the worker on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_prefetch_worker(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<db::DbState> db);

}  // namespace ovaro::prefetch
