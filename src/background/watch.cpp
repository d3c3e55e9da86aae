#include "background/status.h"

namespace ovaro::background::status {
namespace {

void watch(std::stop_token stop, platform::App& app, const WatchSources& sources) {
  for (bool first = true; !stop.stop_requested(); first = false) {
    register_start_at_login_once(app, *sources.keychain);
    tell(app, *sources.db, /*always=*/first);
    if (base::pause_for(*sources.clock, kWatchInterval, &WAKE, stop) == base::PauseEnd::Stopped) return;
  }
}

}  // namespace

std::jthread start_watch(platform::App& app, WatchSources sources) {
  return std::jthread([&app, sources = std::move(sources)](std::stop_token stop) { watch(stop, app, sources); });
}

}  // namespace ovaro::background::status
