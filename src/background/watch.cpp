#include "background/status.h"
#include "background/tray.h"

namespace ovaro::background::status {
namespace {

void watch(std::stop_token stop, platform::App& app, const WatchSources& sources) {
  std::optional<BackgroundStatus> shown;
  while (!stop.stop_requested()) {
    register_start_at_login_once(app, *sources.keychain);
    auto now = current(*sources.db);
    if (!shown || *shown != now) {
      tray::refresh(app, now.waiting);
      app.emit(kStatusEvent, to_json(now));
      shown = now;
    }
    if (base::pause_for(*sources.clock, kWatchInterval, &WAKE, stop) == base::PauseEnd::Stopped) return;
  }
}

}  // namespace

std::jthread start_watch(platform::App& app, WatchSources sources) {
  return std::jthread([&app, sources = std::move(sources)](std::stop_token stop) { watch(stop, app, sources); });
}

}  // namespace ovaro::background::status
