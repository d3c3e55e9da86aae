#pragma once
// Where the event-stream worker hands its hints to in-process subscribers (the prefetch worker), and
// the flag that tells whether the stream is up.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/pause.h"
#include "sse/frame.h"

namespace ovaro::sse {

// A broadcast channel of fixed capacity: each subscriber receives, in order, every hint sent after it
// subscribed; one that falls more than `capacity` hints behind loses the oldest and is told how many.
// A hint sent while nobody subscribes is dropped. Sending never waits.
//
// A subscriber's wake signal is notified only by a hint that finds it having taken every earlier one: a
// burst costs it one wake, not one per hint. A subscriber therefore pauses only after try_receive found
// nothing (as the pause would otherwise wait for a hint it already holds).
class HintChannel {
  struct Shared;
  struct Subscription;

 public:
  struct Lagged {
    std::uint64_t missed;
    bool operator==(const Lagged&) const = default;
  };

  class Receiver {
   public:
    // The next hint, the count of hints lost to lagging, or none when nothing new was sent.
    std::optional<std::variant<ServerHint, Lagged>> try_receive();
    // Notified when a hint arrives after everything was taken, so a worker can pause on it together with
    // its timer (base::pause_for).
    base::WakeSignal& wake();

   private:
    friend class HintChannel;
    Receiver(std::shared_ptr<Shared> shared, std::shared_ptr<Subscription> subscription)
        : shared_(std::move(shared)), subscription_(std::move(subscription)) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Subscription> subscription_;
  };

  explicit HintChannel(std::size_t capacity = 64);

  void send(ServerHint hint);
  Receiver subscribe();

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's channel of hints (capacity 64).
extern HintChannel HINTS;

// True while the event stream is connected; false at start.
extern std::atomic<bool> CONNECTED;
void set_connected(bool connected);
bool is_connected();

}  // namespace ovaro::sse
