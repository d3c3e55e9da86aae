#include "network/monitor.h"

#include <algorithm>
#include <chrono>

#include "auth/sign_in_wait.h"
#include "http/client.h"
#include "http/unreachable.h"
#include "network/state.h"

namespace ovaro::network {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickPause = 5s;
constexpr auto kClientTimeout = 10s;
constexpr auto kProbeTimeout = 8s;
// The least time between two ticks that a failed request brings forward.
constexpr auto kEarliestWokenTick = 1s;
constexpr std::size_t kWindow = 4;

// The pause after a tick: 5 s, ended early by a request that could not reach its server or by a wanted
// probe, though never less than kEarliestWokenTick after the tick began. A wake with nothing behind it
// (left by a report the last tick already saw) does not end the pause.
void pause_until_next_tick(base::Clock& clock, base::SteadyTime tick_began, std::stop_token stop) {
  const auto deadline = clock.now() + kTickPause;
  while (true) {
    auto left = std::max(deadline - clock.now(), base::SteadyDuration::zero());
    if (base::pause_for(clock, left, &http::UNREACHABLE.signal(), stop) != base::PauseEnd::Woken) return;
    if (!http::UNREACHABLE.pending() && !PROBE_NOW.pending()) continue;
    auto early = tick_began + kEarliestWokenTick - clock.now();
    if (early > base::SteadyDuration::zero()) base::pause_for(clock, early, nullptr, stop);
    return;
  }
}

bool probe_health(http::Client* client, const std::string& url, std::stop_token stop) {
  if (client == nullptr) return false;
  auto response = client->send({.method = http::Method::Head, .url = url, .timeout = kProbeTimeout}, stop);
  return response && response->status >= 200 && response->status <= 299;
}

void run_monitor(std::stop_token stop, platform::App& app, service::Services& services, platform::SystemInfo& system) {
  auto client = http::Client::build(kClientTimeout);
  if (!client) client = http::Client::build(std::nullopt);
  http::Client* probe_client = client ? &*client : nullptr;
  const std::string health = services.bases().exam + "/health";

  // Nobody signed in, nothing reads the quality (the sign-in page does not show it): after the tick at start
  // the monitor sleeps until a sign-in, whose first tick comes at once and which asks for a probe besides.
  auth::SignInWait sign_in(services);
  MonitorState state;
  while (!stop.stop_requested()) {
    const auto began = services.clock().now();
    const bool request_failed = http::UNREACHABLE.take();
    const bool probe_asked = PROBE_NOW.take();
    auto [usable, type] = detect_connection_type(system);
    auto tick = state.tick(
        usable, [&] { return probe_health(probe_client, health, stop); }, request_failed, probe_asked);
    // A probe that could not reach the service reports itself. Offline already, that is no news; otherwise
    // the report stands, so the next tick comes within a second or two and probes again, and a second
    // failure says offline (a probe answered with an error status reports nothing and leaves the quality
    // to the window).
    if (tick.quality == kOffline) http::UNREACHABLE.take();
    QUALITY.store(tick.quality, std::memory_order_relaxed);
    if (auto held = CONNECTION_TYPE.lock()) **held = type;
    if (tick.announce) {
      QUALITY_CHANGES.announce();
      try {
        app.emit(kNetworkStateChangedEvent, to_json(build_state(tick.quality, type)));
      } catch (const std::exception&) {
        // The quality still counts as announced; the pages read it again with get_network_state.
      }
    }
    if (sign_in.nobody_signed_in())
      sign_in.until_sign_in(stop);
    else
      pause_until_next_tick(services.clock(), began, stop);
  }
}

}  // namespace

ProbeRequest PROBE_NOW;

void ProbeRequest::request() {
  asked_.store(true);
  // The monitor pauses on the signal of unreachable requests; a wanted probe ends that pause the same way.
  http::UNREACHABLE.signal().notify();
}

MonitorState::Tick MonitorState::tick(bool usable, const std::function<bool()>& probe, bool request_failed,
                                      bool probe_asked) {
  std::uint8_t quality = kOffline;
  const auto lose_connection = [this] {
    window_.clear();
    connected_ = false;
  };
  if (!usable) {
    lose_connection();
  } else {
    const std::uint64_t every = announced_ == kOnline ? 12 : 2;
    const bool probing = !connected_ || request_failed || probe_asked || tick_ % every == 0;
    const bool reachable = probing && probe();
    if (probing && request_failed && !reachable) {
      lose_connection();
    } else {
      if (probing) {
        // Back from offline, the window starts afresh, as after a lost connection: the service that
        // answers again is online at once, not unstable until four more answers.
        if (reachable && announced_ == kOffline) window_.clear();
        if (window_.size() == kWindow) window_.pop_front();
        window_.push_back(reachable);
      }
      connected_ = true;
      const bool all = std::ranges::all_of(window_, [](bool ok) { return ok; });
      const bool none = std::ranges::none_of(window_, [](bool ok) { return ok; });
      quality = all ? kOnline : none ? kOffline : kUnstable;
    }
  }
  const bool announce = quality != announced_;
  announced_ = quality;
  ++tick_;
  return {quality, announce};
}

std::jthread start_network_monitor(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<platform::SystemInfo> system) {
  return std::jthread([&app, services = std::move(services), system = std::move(system)](std::stop_token stop) {
    run_monitor(stop, app, *services, *system);
  });
}

}  // namespace ovaro::network
