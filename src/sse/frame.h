#pragma once
// The exam API's event stream, cut into frames and read: a frame that names an event becomes a hint
// that cached course data may have changed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovaro::sse {

struct ServerHint {
  std::string event;                     // the last "event:" line, trimmed; may be empty
  std::optional<std::string> course_id;  // "courseId" of the data, when a JSON string
  std::optional<std::string> entity_id;  // "entityId" of the data, when a JSON string

  bool operator==(const ServerHint&) const = default;
};

// One frame's text: lines split at LF (a CR right before it dropped), ":" comments and unknown fields
// skipped, the last "event:" and the last "data:" kept. No event: none. Data that is not JSON counts
// as null.
std::optional<ServerHint> parse_frame(std::string_view frame);

// Cuts the byte stream at each pair of line feeds, however the bytes arrive. Only LF LF ends a frame:
// CR LF CR LF does not, so such a stream accumulates until two line feeds meet.
class FrameCutter {
 public:
  // Appends `chunk` and answers every frame it completed, decoded as UTF-8 with invalid sequences
  // replaced, in stream order.
  std::vector<std::string> feed(std::string_view chunk);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes already searched for the pair
};

}  // namespace ovaro::sse
