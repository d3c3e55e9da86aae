#include "sse/hints.h"

namespace ovaro::sse {

HintChannel HINTS;
std::atomic<bool> CONNECTED{false};

struct HintChannel::Shared {
  std::size_t capacity;
  std::mutex mutex;
  std::deque<ServerHint> kept;      // the newest hints, at most `capacity`
  std::uint64_t next_sequence = 0;  // the number the next sent hint gets
  std::vector<std::weak_ptr<base::WakeSignal>> subscribers;

  std::uint64_t oldest_kept() const { return next_sequence - kept.size(); }
};

HintChannel::HintChannel(std::size_t capacity) : shared_(std::make_shared<Shared>()) { shared_->capacity = capacity; }

void HintChannel::send(ServerHint hint) {
  std::vector<std::shared_ptr<base::WakeSignal>> to_wake;
  {
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->subscribers, [](const auto& weak) { return weak.expired(); });
    if (shared_->subscribers.empty()) {
      shared_->kept.clear();
      return;
    }
    shared_->kept.push_back(std::move(hint));
    ++shared_->next_sequence;
    if (shared_->kept.size() > shared_->capacity) shared_->kept.pop_front();
    for (const auto& weak : shared_->subscribers)
      if (auto wake = weak.lock()) to_wake.push_back(std::move(wake));
  }
  for (const auto& wake : to_wake) wake->notify();
}

HintChannel::Receiver HintChannel::subscribe() {
  auto wake = std::make_shared<base::WakeSignal>();
  std::lock_guard lock(shared_->mutex);
  shared_->subscribers.push_back(wake);
  return Receiver(shared_, shared_->next_sequence, std::move(wake));
}

std::optional<std::variant<ServerHint, HintChannel::Lagged>> HintChannel::Receiver::try_receive() {
  std::lock_guard lock(shared_->mutex);
  const std::uint64_t oldest = shared_->oldest_kept();
  if (next_ < oldest) {
    Lagged lagged{oldest - next_};
    next_ = oldest;
    return lagged;
  }
  if (next_ == shared_->next_sequence) return std::nullopt;
  return shared_->kept[next_++ - oldest];
}

void set_connected(bool connected) { CONNECTED.store(connected); }
bool is_connected() { return CONNECTED.load(); }

}  // namespace ovaro::sse
