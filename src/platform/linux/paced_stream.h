#pragma once
// A response body handed to the web view at a bounded rate. WebKit reads a scheme's answer in small
// pieces and sends each to the web process as soon as it has it, on the same channel as everything else
// the window asks of the page: a large body read at once queues seconds of pieces ahead of the next
// request, and the window answers nothing until they have gone. Paced, the queue stays short.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GInputStream GInputStream;

namespace ovaro::platform::linux_ {

// Spaces out bytes at `bytes_per_second`, shared by every stream it paces; after a pause the first
// `burst` bytes go at once, so that an ordinary picture is not held back at all.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  Pacer(double bytes_per_second, std::size_t burst);
  // When `bytes` asked for at `now` may go; they are counted as gone from then on.
  Clock::time_point book(std::size_t bytes, Clock::time_point now);

 private:
  std::mutex mutex_;
  double bytes_per_second_;
  Clock::duration burst_time_;
  // When every byte booked so far has gone at the rate: bytes asked for go once this is at most
  // `burst_time_` ahead of the clock.
  Clock::time_point due_{};
};

// A stream of `body` whose reads wait their turn at `pacer`. WebKit reads it asynchronously, which GIO
// runs on its worker threads for a stream of this kind: the waits never hold up the main loop. A read
// that is cancelled while it waits fails as cancelled. Answers a new reference.
GInputStream* paced_stream_new(std::string body, std::shared_ptr<Pacer> pacer);

}  // namespace ovaro::platform::linux_
