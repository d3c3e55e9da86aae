#pragma once
// The network monitor: every 5 s it looks at the machine's interfaces and, now and then, asks the exam
// API's health endpoint; from the interfaces and the last four answers it derives the quality, keeps it
// in QUALITY with the connection type in CONNECTION_TYPE, and emits "network-state-changed" when the
// quality changes. A request of the program that could not reach its server wakes it for a probe at once
// (at most one a second); when that probe fails too, the program counts itself offline straight away. Its
// own scheduled probe that cannot reach the service counts as such a request, and a sign-in (which the
// service has just answered) asks for a probe at once too. While nobody is signed in it sleeps after its
// first tick until a sign-in wakes it.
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

 private:
  std::deque<bool> window_;  // the last probe results, oldest first, at most 4
  std::uint64_t tick_ = 0;
  bool connected_ = false;
  std::uint8_t announced_ = 0;  // online
};

// A probe wanted now, whatever the monitor's rhythm: raised by a sign-in, taken by the monitor's next tick,
// which comes at once (though never sooner than a second after the last one began).
class ProbeRequest {
 public:
  void request();
  bool pending() const { return asked_.load(); }
  bool take() { return asked_.exchange(false); }

 private:
  std::atomic<bool> asked_{false};
};

extern ProbeRequest PROBE_NOW;

// Starts the monitor on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_network_monitor(platform::App& app, std::shared_ptr<service::Services> services,
                                   std::shared_ptr<platform::SystemInfo> system);

}  // namespace ovaro::network
