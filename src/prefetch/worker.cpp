#include "prefetch/worker.h"

#include <algorithm>

#include "auth/refresh.h"
#include "base/log.h"
#include "network/state.h"
#include "prefetch/pass.h"

namespace ovaro::prefetch {
namespace {

using namespace std::chrono_literals;

enum class Woke { Timer, Hint, Stopped };

// Waits out the pause unless a hint or a lag report comes first; hints already held when the pause
// begins end it at once. A hint is logged and every hint already waiting is discarded with it, so that a
// burst makes one pass; after a lag report the hints still held are kept for the next pause. A wake with
// nothing to take (left over from a burst already drained) goes back to waiting for the rest of the pause.
Woke wait_for_pass(base::Clock& clock, sse::HintChannel::Receiver& hints, std::chrono::seconds pause,
                   std::stop_token stop) {
  const auto deadline = clock.now() + pause;
  while (true) {
    auto received = hints.try_receive();
    if (!received) {
      auto left = std::max(deadline - clock.now(), base::SteadyDuration::zero());
      auto end = base::pause_for(clock, left, &hints.wake(), stop);
      if (end == base::PauseEnd::Stopped) return Woke::Stopped;
      if (end == base::PauseEnd::Elapsed) return Woke::Timer;
      continue;
    }
    if (const auto* lagged = std::get_if<sse::HintChannel::Lagged>(&*received)) {
      base::out_line("Prefetch", "lagged " + std::to_string(lagged->missed) + " server hints — refreshing anyway");
      return Woke::Hint;
    }
    base::out_line("Prefetch", "woken by server hint: " + std::get<sse::ServerHint>(*received).event);
    while (hints.try_receive()) {
    }
    return Woke::Hint;
  }
}

bool may_pass() {
  return !network::SUBMIT_IN_PROGRESS.load() && network::QUALITY.load() == network::kOnline;
}

std::optional<sync::http::HeaderMap> signed_in_headers(sync::Services& services) {
  auto headers = auth::auth_headers_for_request(services);
  if (!headers) return std::nullopt;
  auto found = headers->find("Authorization");
  if (found == headers->end() || found->second.empty()) return std::nullopt;
  return *headers;
}

}  // namespace

std::chrono::seconds pause_before_pass(std::uint32_t failures, bool stream_connected) {
  const std::chrono::seconds base = stream_connected ? 180s : 45s;
  if (failures == 0) return base;
  return std::min(base * (1 << std::min(failures, 3u)), std::chrono::seconds(300s));
}

void run_worker(WorkerDeps deps, std::stop_token stop) {
  auto client = sync::http::Client::build(kPrefetchRequestTimeout);
  if (!client) client = sync::http::Client::build(std::nullopt);
  if (!client) return;  // libcurl itself cannot start: nothing in this process could send
  auto& clock = deps.services->clock();
  if (base::pause_for(clock, kStartPause, nullptr, stop) == base::PauseEnd::Stopped) return;

  std::uint32_t failures = 0;
  auto hints = deps.hints.subscribe();
  while (true) {
    if (wait_for_pass(clock, hints, pause_before_pass(failures, sse::is_connected()), stop) == Woke::Stopped) return;
    if (!may_pass()) continue;
    auto headers = signed_in_headers(*deps.services);
    if (!headers) continue;
    Refresh refresh{deps.app, *deps.db, *client, *headers, *deps.services, deps.breakers, stop};
    if (auto done = run_prefetch(refresh); !done) {
      base::log_line("Prefetch", "Error: " + done.error());
      if (failures < UINT32_MAX) ++failures;
    } else {
      failures = 0;
    }
  }
}

std::jthread start_prefetch_worker(platform::App& app, std::shared_ptr<sync::Services> services,
                                   std::shared_ptr<db::DbState> db) {
  return std::jthread([deps = WorkerDeps{app, std::move(services), std::move(db)}](std::stop_token stop) {
    run_worker(deps, stop);
  });
}

}  // namespace ovaro::prefetch
