#include "background/status.h"

#include "auth/sign_in_wait.h"
#include "network/state.h"

namespace ovaro::background::status {
namespace {

void watch(std::stop_token stop, platform::App& app, const WatchSources& sources) {
  auth::SignInWait sign_in(*sources.services);
  std::uint64_t returns_seen = network::QUALITY_CHANGES.returns();
  for (bool first = true; !stop.stop_requested(); first = false) {
    register_start_at_login_once(app, sources.services->keychain());
    // What failed while the service was away has used its tries on the outage, not on itself: the service
    // answers again, so it all goes back in line, once for each return.
    if (auto returns = network::QUALITY_CHANGES.returns(); returns != returns_seen) {
      returns_seen = returns;
      send_everything_now(*sources.db);
    }
    tell(app, *sources.db, /*always=*/first);
    if (sign_in.pause(kWatchInterval, &WAKE, stop) == base::PauseEnd::Stopped) return;
  }
}

}  // namespace

std::jthread start_watch(platform::App& app, WatchSources sources) {
  return std::jthread([&app, sources = std::move(sources)](std::stop_token stop) { watch(stop, app, sources); });
}

}  // namespace ovaro::background::status
