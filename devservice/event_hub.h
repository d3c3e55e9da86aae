#pragma once
// The open event streams of signed-in students and the bytes waiting to be written to each. Tests push
// frames (to one student or to all) and can end every stream the way the service closes it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ovaro::devservice {

// One frame of the stream: "event: <name>\ndata: <compact JSON>\n\n".
std::string event_frame(const std::string& event, const base::json::Json& data);

class EventHub {
 public:
  struct Stream {
    std::string user_id;
    std::deque<std::string> pending;  // byte runs to write, in order
    bool closing = false;             // end the stream once `pending` is written
  };

  std::shared_ptr<Stream> open(std::string user_id);
  void release(const std::shared_ptr<Stream>& stream);

  // Queues `bytes` on the streams of `user_id` (every stream when none); answers how many got them.
  std::size_t push(const std::string& bytes, const std::optional<std::string>& user_id);
  // Asks every open stream to end cleanly after what is queued; answers how many there were.
  std::size_t close_all();
  std::size_t open_count() const;

  // Waits at most `wait_ms` for bytes or the close request of `stream`; answers the bytes to write now
  // (empty when nothing came) and whether the stream is to end after them.
  std::pair<std::string, bool> next(const std::shared_ptr<Stream>& stream, int wait_ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace ovaro::devservice
