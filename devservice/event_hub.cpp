/*
 * Keeps the open streams in one list under one mutex and hands each its queued bytes. Producers
 * change the streams' queues or flags under the lock and then wake the waiting writers; each
 * writer sits in next() for its own stream and learns there what to write and whether to go on.
 * The flags end nothing themselves: a stream stays listed and counted until release() takes it
 * out.
 */
#include "devservice/event_hub.h"

#include <algorithm>
#include <chrono>

namespace ovaro::devservice {

std::string event_frame(const std::string& event, const base::json::Json& data) {
  return "event: " + event + "\ndata: " + base::json::dump(data) + "\n\n";
}

std::shared_ptr<EventHub::Stream> EventHub::open(std::string user_id, std::string path) {
  auto stream = std::make_shared<Stream>();
  stream->user_id = std::move(user_id);
  stream->path = std::move(path);
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventHub::release(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::size_t EventHub::push(const std::string& bytes, const std::optional<std::string>& user_id) {
  std::size_t delivered = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) {
      if (user_id && stream->user_id != *user_id) continue;
      stream->pending.push_back(bytes);
      ++delivered;
    }
  }
  // All streams share one condition variable, so every waiter is woken and rechecks its own
  // stream; waking just one could pick a stream with nothing to do.
  changed_.notify_all();
  return delivered;
}

std::size_t EventHub::close_all() {
  std::size_t closed = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) {
      stream->closing = true;
      ++closed;
    }
  }
  changed_.notify_all();
  return closed;
}

std::size_t EventHub::drop_where(const std::function<bool(const std::string& path)>& refused) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) {
      // `refused` runs with the mutex held, so it must not call back into the hub.
      if (!refused(stream->path)) continue;
      stream->dropped = true;
      ++dropped;
    }
  }
  changed_.notify_all();
  return dropped;
}

std::size_t EventHub::open_count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

EventHub::Next EventHub::next(const std::shared_ptr<Stream>& stream, int wait_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                    [&] { return !stream->pending.empty() || stream->closing || stream->dropped; });
  // Dropping wins over closing and leaves the queue unwritten. Otherwise the queue is joined: "a"
  // and "b" on a closing stream give "ab" with Close, and a timeout gives no bytes with Wait.
  if (stream->dropped) return {.bytes = {}, .then = Then::Drop};
  Next next{.bytes = {}, .then = stream->closing ? Then::Close : Then::Wait};
  while (!stream->pending.empty()) {
    next.bytes += stream->pending.front();
    stream->pending.pop_front();
  }
  return next;
}

}  // namespace ovaro::devservice
