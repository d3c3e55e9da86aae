#include "prefetch/worker.h"

#include <algorithm>
#include <utility>

#include "auth/refresh.h"
#include "auth/sign_in_wait.h"
#include "base/either_stop.h"
#include "base/log.h"
#include "network/state.h"
#include "prefetch/pass.h"
#include "prefetch/pass_request.h"

namespace ovaro::prefetch {
namespace {

using namespace std::chrono_literals;

enum class Woke { Timer, Hint, Requested, Stopped };

// How often a sign-in's pass looks whether it may run, while it may not.
constexpr auto kSignInRecheck = 1s;

void drop_hints(sse::HintChannel::Receiver& hints) {
  while (hints.try_receive()) {
  }
}

// Takes what the hints hold, if anything. A hint is logged and every hint already waiting is discarded with
// it, so that a burst makes one pass; after a lag report the hints still held are kept for the next take.
bool take_hints(sse::HintChannel::Receiver& hints) {
  auto received = hints.try_receive();
  if (!received) return false;
  if (const auto* lagged = std::get_if<sse::HintChannel::Lagged>(&*received)) {
    base::out_line("Prefetch", "lagged " + std::to_string(lagged->missed) + " server hints — refreshing anyway");
    return true;
  }
  base::out_line("Prefetch", "woken by server hint: " + std::get<sse::ServerHint>(*received).event);
  drop_hints(hints);
  return true;
}

// Waits out the pause unless a hint or a lag report comes first; hints already held when the pause
// begins end it at once. A wake with nothing to take (left over from a burst already drained, or from a
// pass's reads, or a sign-in's) goes back to waiting for the rest of the pause. A pass requested by a sign-in
// ends the pause too.
Woke wait_for_pass(base::Clock& clock, sse::HintChannel::Receiver& hints, PassRequest& requested,
                   std::chrono::seconds pause, std::stop_token stop) {
  const auto deadline = clock.now() + pause;
  while (true) {
    if (requested.pending()) return Woke::Requested;
    if (take_hints(hints)) return Woke::Hint;
    auto end = base::pause_for(clock, deadline - clock.now(), &hints.wake(), stop);
    if (end == base::PauseEnd::Stopped) return Woke::Stopped;
    if (end == base::PauseEnd::Elapsed) return Woke::Timer;
  }
}

// Nobody signed in: sleeps with no time set until a sign-in, or a hint or a pass requested (both on the same
// signal), ends the sleep; then the worker looks at once whether a pass may run, keeping no spacing. The hints
// held then are taken with it: the pass that follows reads everything they tell of.
Woke wait_for_sign_in(auth::SignInWait& sign_in, sse::HintChannel::Receiver& hints, std::stop_token stop) {
  if (sign_in.until_sign_in(stop) == base::PauseEnd::Stopped) return Woke::Stopped;
  (void)take_hints(hints);
  return Woke::Requested;
}

// Answers the hints that come while a pass's course reads go on with a poll of their own, so that a
// change the service tells of shows within seconds rather than at the pass's end. Polls keep the spacing
// of hint-woken passes: one begins at least kHintPassSpacing after the one before it (the pass's own, at
// its start), and the hints that come meanwhile are answered by it.
class HintsDuringReads final : public WhileReading {
 public:
  HintsDuringReads(Refresh& refresh, sse::HintChannel::Receiver& hints, base::SteadyTime pass_start)
      : refresh_(refresh), hints_(hints), last_poll_(pass_start) {}

  base::WakeSignal& wake() override { return hints_.wake(); }

  std::optional<base::SteadyTime> attend() override {
    if (!owed_) owed_ = take_hints(hints_);
    if (!owed_) return std::nullopt;
    auto& clock = refresh_.services.clock();
    const auto due = last_poll_ + kHintPassSpacing;
    if (clock.now() < due) return due;
    drop_hints(hints_);
    owed_ = false;
    last_poll_ = clock.now();
    if (auto polled = poll_student_content(refresh_); !polled)
      base::log_line("Prefetch", "Error: " + polled.error());
    else if (!refresh_.ended())
      refresh_.app.emit("prefetch-updated", nullptr);
    return std::nullopt;
  }

  // A hint taken but not answered when the reads ended: the next pass answers it.
  bool owed() const { return owed_; }

 private:
  Refresh& refresh_;
  sse::HintChannel::Receiver& hints_;
  base::SteadyTime last_poll_;
  bool owed_ = false;
};

// Holds a hint-woken pass until kHintPassSpacing after the end of the last pass. The hints that arrive
// meanwhile tell of changes this pass reads anyway, so they are dropped. False when asked to stop.
bool keep_spacing(base::Clock& clock, sse::HintChannel::Receiver& hints, base::SteadyTime last_pass,
                  std::stop_token stop) {
  const auto left = last_pass + kHintPassSpacing - clock.now();
  if (left > base::SteadyDuration::zero() && base::pause_for(clock, left, nullptr, stop) == base::PauseEnd::Stopped)
    return false;
  drop_hints(hints);
  return true;
}

// Tells the sign-in requests which signal the worker pauses on, and nothing once the worker is gone.
struct AttachedRequests {
  PassRequest& requests;
  AttachedRequests(PassRequest& requests, base::WakeSignal& pause) : requests(requests) { requests.attach(&pause); }
  ~AttachedRequests() { requests.attach(nullptr); }
  AttachedRequests(const AttachedRequests&) = delete;
  AttachedRequests& operator=(const AttachedRequests&) = delete;
};

bool may_pass() { return !network::SUBMIT_IN_PROGRESS.load() && network::QUALITY.load() == network::kOnline; }

}  // namespace

std::chrono::seconds pause_before_pass(std::uint32_t failures, bool stream_connected) {
  const std::chrono::seconds base = stream_connected ? 180s : 45s;
  if (failures == 0) return base;
  return std::min(base * (1 << std::min(failures, 3u)), std::chrono::seconds(300s));
}

void run_worker(WorkerDeps deps, std::stop_token stop) {
  auto client = http::Client::build(kPrefetchRequestTimeout);
  if (!client) client = http::Client::build(std::nullopt);
  if (!client) return;  // libcurl itself cannot start: nothing in this process could send
  auto& clock = deps.services->clock();
  {
    // A sign-in during the start pause ends it: the student is waiting for their assessments.
    base::WakeSignal start_wake;
    AttachedRequests attached(deps.sign_in, start_wake);
    if (base::pause_for(clock, kStartPause, &start_wake, stop) == base::PauseEnd::Stopped) return;
  }

  std::uint32_t failures = 0;
  auto hints = deps.hints.subscribe();
  AttachedRequests attached(deps.sign_in, hints.wake());
  // Nobody signed in: no pass can run before a sign-in, which wakes the worker, so it sleeps without a timer
  // until then. Whether anyone is is the fence's and the keychain's to say, never a failed pass's.
  auth::SignInWait sign_in(*deps.services, hints.wake());
  std::optional<base::SteadyTime> last_pass;
  // The undone reads of the last pass, read first by the next pass of the same session: they are the
  // student's own course codes, so the next student's first pass is not ordered by them.
  std::vector<std::string> undone;
  std::stop_token undone_session;
  bool hint_owed = false;
  // The first pass follows the start pause at once; every later one waits for its pause, a hint or a sign-in.
  for (bool first = true;; first = false) {
    if (!first) {
      auto woke = std::exchange(hint_owed, false) ? Woke::Hint
                  : sign_in.nobody_signed_in()    ? wait_for_sign_in(sign_in, hints, stop)
                                                  : wait_for_pass(clock, hints, deps.sign_in,
                                                                  pause_before_pass(failures, sse::is_connected()), stop);
      if (woke == Woke::Stopped) return;
      if (woke == Woke::Hint && last_pass && !keep_spacing(clock, hints, *last_pass, stop)) return;
    }
    if (!may_pass()) {
      // A sign-in's pass waits for the network rather than for the next pause: the program may still count
      // itself offline for the moment it takes the network monitor to see the service answer again.
      if (deps.sign_in.pending() && base::pause_for(clock, kSignInRecheck, nullptr, stop) == base::PauseEnd::Stopped)
        return;
      continue;
    }
    deps.sign_in.take();
    // The pass holds its lease to the end: a sign-out stops its requests and waits for it before the wipe.
    auto session = auth::signed_in_request(*deps.services);
    if (!session) continue;
    if (session->lease.stop_token() != undone_session) undone.clear();  // a sign-in since the last pass
    undone_session = session->lease.stop_token();
    const base::EitherStop pass_stop(stop, session->lease.stop_token());
    Refresh refresh{deps.app, *deps.db, *client, session->headers, *deps.services, deps.breakers, pass_stop.token()};
    HintsDuringReads hints_during(refresh, hints, clock.now());
    refresh.while_reading = &hints_during;
    refresh.undone = &undone;
    auto done = run_prefetch(refresh);
    hint_owed = hints_during.owed();
    if (refresh.ended()) {
      // Stopped, or the student signed out: no failure of the service's.
    } else if (!done) {
      base::log_line("Prefetch", "Error: " + done.error());
      if (failures < UINT32_MAX) ++failures;
    } else {
      failures = 0;
    }
    last_pass = clock.now();
  }
}

std::jthread start_prefetch_worker(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<db::DbState> db) {
  return std::jthread(
      [deps = WorkerDeps{app, std::move(services), std::move(db)}](std::stop_token stop) { run_worker(deps, stop); });
}

}  // namespace ovaro::prefetch
