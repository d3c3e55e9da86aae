#pragma once
// The open event streams of signed-in students and the bytes waiting to be written to each. Tests push
// frames (to one student or to all) and can end every stream the way the service closes it, or drop the
// streams that a fault now refuses, as a service that drops its connections breaks off those it holds.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    std::string path;                 // the request's, which a fault matches
    std::deque<std::string> pending;  // byte runs to write, in order
    bool closing = false;             // end the stream once `pending` is written
    bool dropped = false;             // break the connection off at once, unwritten bytes and all
  };

  // What a stream is to do next: write `bytes` (empty when nothing came), then go on, end or break off.
  enum class Then { Wait, Close, Drop };
  struct Next {
    std::string bytes;
    Then then = Then::Wait;
  };

  std::shared_ptr<Stream> open(std::string user_id, std::string path);
  void release(const std::shared_ptr<Stream>& stream);

  // Queues `bytes` on the streams of `user_id` (every stream when none); answers how many got them.
  std::size_t push(const std::string& bytes, const std::optional<std::string>& user_id);
  // Asks every open stream to end cleanly after what is queued; answers how many there were.
  std::size_t close_all();
  // Asks every open stream whose path `refused` answers true for to break off its connection without
  // ending the stream; answers how many there were.
  std::size_t drop_where(const std::function<bool(const std::string& path)>& refused);
  std::size_t open_count() const;

  // Waits at most `wait_ms` for bytes or the end of `stream`.
  Next next(const std::shared_ptr<Stream>& stream, int wait_ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace ovaro::devservice
