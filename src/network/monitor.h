#pragma once
// The network monitor: on a tick every 5 s it looks at the machine's interfaces and, now and then, asks the
// exam API's health endpoint; from the interfaces and the last four answers it derives the quality, keeps
// it in QUALITY with the connection type in CONNECTION_TYPE, and emits "network-state-changed" when the
// quality changes. A request of the program that could not reach its server wakes it for a probe at once
// (at most one a second); when that probe fails too, the program counts itself offline straight away. Its
// own scheduled probe that cannot reach the service counts as such a request, and a sign-in (which the
// service has just answered) asks for a probe at once too. While nobody is signed in it sleeps after its
// first tick until a sign-in wakes it.
// Where the machine tells of its interfaces changing, the ticks between two probes, which could only find
// what the last one found, are slept through: a change of the interfaces wakes the monitor instead, and
// the probes keep their times. An idle laptop is then woken once a minute, not every 5 s.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/shell.h"
#include "platform/system_info.h"
#include "service/services.h"

namespace ovaro::network {

inline constexpr std::string_view kNetworkStateChangedEvent = "network-state-changed";

// The monitor's own state and the rules of one tick, apart from the waiting and the request.
class MonitorState {
 public:
  struct Tick {
    std::uint8_t quality;
    bool announce;  // the quality differs from the one announced last
  };

  // `usable`: whether an interface with traffic was seen. `probe` asks the health endpoint and answers
  // whether it was reachable; it is called only on the ticks that probe. `request_failed`: a request of
  // the program could not reach its server since the last tick; the tick then probes, and a failed
  // probe empties the window and gives offline, as a lost connection does, so the next tick probes again
  // and its answer alone decides. While the quality is not online every second tick probes, and a good
  // answer after offline starts the window afresh.
  // `probe_asked`: something that just reached the service (a sign-in) asks for a probe on this tick,
  // whatever the rhythm.
  Tick tick(bool usable, const std::function<bool()>& probe, bool request_failed = false, bool probe_asked = false);

  // How many of the next ticks would not probe: with the interfaces unchanged, they would find the quality
  // as it is. None while no connection is counted (the next tick probes).
  std::uint64_t quiet_ticks() const;
  // Counts `count` such ticks as passed without their work (at most quiet_ticks()).
  void pass_quiet_ticks(std::uint64_t count);

 private:
  // Online, every 12th tick probes; otherwise every 2nd.
  std::uint64_t probe_every() const;

  std::deque<bool> window_;  // the last probe results, oldest first, at most 4
  std::uint64_t tick_ = 0;
  bool connected_ = false;
  std::uint8_t announced_ = 0;  // online
};

// Something the monitor is asked to look at now, whatever its rhythm: raised from another thread, taken by
// the monitor's next tick, which comes at once (though never sooner than a second after the last one
// began). PROBE_NOW: a sign-in wants a probe.
class MonitorRequest {
 public:
  void request();
  bool pending() const { return asked_.load(); }
  bool take() { return asked_.exchange(false); }

 private:
  std::atomic<bool> asked_{false};
};

extern MonitorRequest PROBE_NOW;

// Starts the monitor on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_network_monitor(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<platform::SystemInfo> system);

}  // namespace ovaro::network
