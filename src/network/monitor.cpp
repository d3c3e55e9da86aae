#include "network/monitor.h"

#include <algorithm>
#include <chrono>

#include "network/state.h"
#include "sync/http.h"

namespace ovaro::network {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickPause = 5s;
constexpr auto kClientTimeout = 10s;
constexpr auto kProbeTimeout = 8s;
constexpr std::size_t kWindow = 4;

bool probe_health(sync::http::Client* client, const std::string& url, std::stop_token stop) {
  if (client == nullptr) return false;
  auto response = client->send({.method = sync::http::Method::Head, .url = url, .timeout = kProbeTimeout}, stop);
  return response && response->status >= 200 && response->status <= 299;
}

void run_monitor(std::stop_token stop, platform::App& app, sync::Services& services, platform::SystemInfo& system) {
  auto client = sync::http::Client::build(kClientTimeout);
  if (!client) client = sync::http::Client::build(std::nullopt);
  sync::http::Client* probe_client = client ? &*client : nullptr;
  const std::string health = services.bases().exam + "/health";

  MonitorState state;
  while (!stop.stop_requested()) {
    auto [usable, type] = detect_connection_type(system);
    auto tick = state.tick(usable, [&] { return probe_health(probe_client, health, stop); });
    QUALITY.store(tick.quality, std::memory_order_relaxed);
    if (auto held = CONNECTION_TYPE.lock()) **held = type;
    if (tick.announce) {
      try {
        app.emit(kNetworkStateChangedEvent, to_json(build_state(tick.quality, type)));
      } catch (const std::exception&) {
        // The quality still counts as announced; the pages read it again with get_network_state.
      }
    }
    base::pause_for(services.clock(), kTickPause, nullptr, stop);
  }
}

}  // namespace

MonitorState::Tick MonitorState::tick(bool usable, const std::function<bool()>& probe) {
  std::uint8_t quality = kOffline;
  if (!usable) {
    window_.clear();
    connected_ = false;
  } else {
    const std::uint64_t every = announced_ == kUnstable ? 2 : 12;
    if (!connected_ || tick_ % every == 0) {
      if (window_.size() == kWindow) window_.pop_front();
      window_.push_back(probe());
    }
    connected_ = true;
    const bool all = std::ranges::all_of(window_, [](bool ok) { return ok; });
    const bool none = std::ranges::none_of(window_, [](bool ok) { return ok; });
    quality = all ? kOnline : none ? kOffline : kUnstable;
  }
  const bool announce = quality != announced_;
  announced_ = quality;
  ++tick_;
  return {quality, announce};
}

std::jthread start_network_monitor(platform::App& app, std::shared_ptr<sync::Services> services,
                                   std::shared_ptr<platform::SystemInfo> system) {
  return std::jthread([&app, services = std::move(services), system = std::move(system)](std::stop_token stop) {
    run_monitor(stop, app, *services, *system);
  });
}

}  // namespace ovaro::network
