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

// The pause after a tick: `ticks` tick pauses of 5 s (more than one only while the interfaces are watched
// and the ticks in between would not probe), ended early by a request that could not reach its server, a
// wanted probe or a change of the interfaces, though never less than kEarliestWokenTick after the tick
// began. A wake with nothing behind it (left by a report the last tick already saw) does not end the
// pause. Answers how many of the ticks slept through would have come by its end: the rhythm of the
// probes counts them as passed.
std::uint64_t pause_until_next_tick(base::Clock& clock, base::SteadyTime tick_began, std::uint64_t ticks,
                                    const MonitorRequest& interfaces_changed, std::stop_token stop) {
  const auto pause_began = clock.now();
  const base::SteadyTime deadline = pause_began + kTickPause * static_cast<std::int64_t>(ticks);
  while (true) {
    auto left = std::max(deadline - clock.now(), base::SteadyDuration::zero());
    const auto end = base::pause_for(clock, left, &http::UNREACHABLE.signal(), stop);
    if (end == base::PauseEnd::Elapsed) return ticks - 1;
    if (end == base::PauseEnd::Stopped) return 0;
    if (!http::UNREACHABLE.pending() && !PROBE_NOW.pending() && !interfaces_changed.pending()) continue;
    auto early = tick_began + kEarliestWokenTick - clock.now();
    if (early > base::SteadyDuration::zero()) base::pause_for(clock, early, nullptr, stop);
    const auto passed = static_cast<std::uint64_t>((clock.now() - pause_began) / kTickPause);
    return std::min(passed, ticks - 1);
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
  MonitorRequest interfaces_changed;
  const auto watch = system.watch_network_interfaces([&interfaces_changed] { interfaces_changed.request(); });
  while (!stop.stop_requested()) {
    const auto began = services.clock().now();
    const bool request_failed = http::UNREACHABLE.take();
    const bool probe_asked = PROBE_NOW.take();
    interfaces_changed.take();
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
    if (sign_in.nobody_signed_in()) {
      sign_in.until_sign_in(stop);
    } else {
      // Unwatched, every tick looks at the interfaces, for nothing else would tell of their change.
      const std::uint64_t quiet = watch ? state.quiet_ticks() : 0;
      state.pass_quiet_ticks(pause_until_next_tick(services.clock(), began, quiet + 1, interfaces_changed, stop));
    }
  }
}

}  // namespace

MonitorRequest PROBE_NOW;

void MonitorRequest::request() {
  asked_.store(true);
  // The monitor pauses on the signal of unreachable requests; a request ends that pause the same way.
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
    const bool probing = !connected_ || request_failed || probe_asked || tick_ % probe_every() == 0;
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

std::uint64_t MonitorState::probe_every() const { return announced_ == kOnline ? 12 : 2; }

std::uint64_t MonitorState::quiet_ticks() const {
  if (!connected_) return 0;
  const std::uint64_t every = probe_every();
  return (every - tick_ % every) % every;
}

void MonitorState::pass_quiet_ticks(std::uint64_t count) { tick_ += std::min(count, quiet_ticks()); }

std::jthread start_network_monitor(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<platform::SystemInfo> system) {
  return std::jthread([&app, services = std::move(services), system = std::move(system)](std::stop_token stop) {
    run_monitor(stop, app, *services, *system);
  });
}

}  // namespace ovaro::network
