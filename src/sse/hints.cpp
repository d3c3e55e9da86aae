/*
 * Keeps one queue of numbered hints for all subscribers, each holding just its position in it.
 * Sending appends under the mutex and notifies those that had caught up; receiving compares the
 * position with the oldest number kept to tell a hint, a loss or nothing new. Receivers share
 * ownership of the queue, so it can outlive the channel.
 */
#include "sse/hints.h"

namespace ovaro::sse {

HintChannel HINTS;
std::atomic<bool> CONNECTED{false};

struct HintChannel::Subscription {
  base::WakeSignal wake;
  std::uint64_t next = 0;  // sequence number of the next hint to hand out; under Shared::mutex
};

struct HintChannel::Shared {
  std::size_t capacity;
  std::mutex mutex;
  std::deque<ServerHint> kept;      // the newest hints, at most `capacity`
  std::uint64_t next_sequence = 0;  // the number the next sent hint gets
  std::vector<std::weak_ptr<Subscription>> subscribers;

  std::uint64_t oldest_kept() const { return next_sequence - kept.size(); }
};

HintChannel::HintChannel(std::size_t capacity) : shared_(std::make_shared<Shared>()) { shared_->capacity = capacity; }

void HintChannel::send(ServerHint hint) {
  std::vector<std::shared_ptr<Subscription>> to_wake;
  {
    std::lock_guard lock(shared_->mutex);
    // Subscribers are held weakly, so one whose Receiver is gone is forgotten here, at the next
    // send.
    std::erase_if(shared_->subscribers, [](const auto& weak) { return weak.expired(); });
    if (shared_->subscribers.empty()) {
      shared_->kept.clear();
      return;
    }
    // One that still holds an earlier hint was woken for that one and has not looked since.
    for (const auto& weak : shared_->subscribers)
      if (auto subscription = weak.lock(); subscription && subscription->next == shared_->next_sequence)
        to_wake.push_back(std::move(subscription));
    // Must follow the comparison above: once the number advances, no subscriber is level with it
    // and nobody would be woken.
    shared_->kept.push_back(std::move(hint));
    ++shared_->next_sequence;
    if (shared_->kept.size() > shared_->capacity) shared_->kept.pop_front();
  }
  // Notified outside the lock, so a woken subscriber need not wait for this send to let go of it;
  // the shared pointers keep the signal alive if its Receiver goes meanwhile.
  for (const auto& subscription : to_wake) subscription->wake.notify();
}

HintChannel::Receiver HintChannel::subscribe() {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard lock(shared_->mutex);
  subscription->next = shared_->next_sequence;
  shared_->subscribers.push_back(subscription);
  return Receiver(shared_, std::move(subscription));
}

base::WakeSignal& HintChannel::Receiver::wake() { return subscription_->wake; }

std::optional<std::variant<ServerHint, HintChannel::Lagged>> HintChannel::Receiver::try_receive() {
  std::lock_guard lock(shared_->mutex);
  std::uint64_t& next = subscription_->next;
  const std::uint64_t oldest = shared_->oldest_kept();
  if (next < oldest) {
    Lagged lagged{oldest - next};
    next = oldest;
    return lagged;
  }
  if (next == shared_->next_sequence) return std::nullopt;
  // Numbers in the queue are consecutive: with 2 the oldest, hint 3 lies at index 1. It is copied,
  // as other subscribers may still have to read it.
  return shared_->kept[next++ - oldest];
}

void set_connected(bool connected) { CONNECTED.store(connected); }
bool is_connected() { return CONNECTED.load(); }

}  // namespace ovaro::sse
