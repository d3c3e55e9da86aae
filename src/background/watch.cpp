#include "background/status.h"

#include "auth/sign_in_wait.h"
#include "db/work_written.h"
#include "network/state.h"

namespace ovaro::background::status {
namespace {

// Nothing waits, nothing failed, nothing is kept or set aside: what the watcher tells changes only when work is
// written, a send is recorded or a student signs in (a sign-out tells at once), so it sleeps until one of these.
bool nothing_to_tell_until_work(const BackgroundStatus& told) {
  return told.waiting == 0 && told.failed == 0 && told.kept.total() == 0 && !told.set_aside &&
         db::work_written::watched();
}

void watch(std::stop_token stop, platform::App& app, const WatchSources& sources) {
  auth::SignInWait sign_in(*sources.services);
  // The pause with nothing to tell ends when work is written or a send recorded, and at a sign-in too (the fence
  // wakes this signal as well); signed out, the watcher sleeps until a sign-in alone, as before.
  base::WakeSignal written;
  const auth::SignInWait woken_at_sign_in(*sources.services, written);
  const base::WakeFanout::Subscription on_work(db::work_written::fanout(), written);
  std::uint64_t returns_seen = network::QUALITY_CHANGES.returns();
  for (bool first = true; !stop.stop_requested(); first = false) {
    register_start_at_login_once(app, sources.services->keychain());
    // What failed while the service was away has used its tries on the outage, not on itself: the service
    // answers again, so it all goes back in line, once for each return.
    if (auto returns = network::QUALITY_CHANGES.returns(); returns != returns_seen) {
      returns_seen = returns;
      send_everything_now(*sources.db);
    }
    const auto told = tell(app, *sources.db, /*always=*/first);
    const auto pause = nothing_to_tell_until_work(told) ? sign_in.pause(base::SteadyDuration::max(), &written, stop)
                                                        : sign_in.pause(kWatchInterval, &WAKE, stop);
    if (pause == base::PauseEnd::Stopped) return;
  }
}

}  // namespace

std::jthread start_watch(platform::App& app, WatchSources sources) {
  return std::jthread([&app, sources = std::move(sources)](std::stop_token stop) { watch(stop, app, sources); });
}

}  // namespace ovaro::background::status
