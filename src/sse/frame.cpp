#include "sse/frame.h"

#include "base/json.h"
#include "base/utf8.h"

namespace ovaro::sse {
namespace {

std::optional<std::string> string_member(const base::json::Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<ServerHint> parse_frame(std::string_view frame) {
  // Views into the frame: a data line of a megabyte is read where it lies, never copied.
  std::optional<std::string_view> event;
  std::optional<std::string_view> data;
  while (!frame.empty()) {
    auto end = frame.find('\n');
    std::string_view line = frame.substr(0, end);
    frame = end == std::string_view::npos ? std::string_view() : frame.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    if (line.starts_with("event:"))
      event = base::trim_space(line.substr(6));
    else if (line.starts_with("data:"))
      data = base::trim_space(line.substr(5));
  }
  if (!event) return std::nullopt;
  base::json::Json value;  // null unless the data parses
  if (data) {
    if (auto parsed = base::json::parse_received(*data)) value = std::move(*parsed);
  }
  return ServerHint{std::string(*event), string_member(value, "courseId"), string_member(value, "entityId")};
}

std::vector<std::string> FrameCutter::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::vector<std::string> frames;
  std::size_t start = 0;
  // A pair may straddle two chunks, so the search resumes one byte before the new data.
  std::size_t from = scanned_ > 0 ? scanned_ - 1 : 0;
  while (true) {
    auto pair = buffer_.find("\n\n", std::max(from, start));
    if (pair == std::string::npos) break;
    frames.push_back(base::utf8_lossy(std::string_view(buffer_).substr(start, pair - start)));
    start = pair + 2;
    from = start;
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return frames;
}

}  // namespace ovaro::sse
