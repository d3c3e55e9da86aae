#pragma once
// The JSON answer of a handler's result: nothing is null, a text (JSON text included) is a JSON string,
// an optional value is the value or null; an error passes through unchanged.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/json_text.h"

namespace ovaro::app {

inline Result<base::json::Ordered> answer(const Status& result) {
  if (!result) return fail(result.error());
  return base::json::Ordered(nullptr);
}

template <class T>
Result<base::json::Ordered> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  if constexpr (requires { result->has_value(); }) {
    if (!result->has_value()) return base::json::Ordered(nullptr);
    return base::json::Ordered(std::move(**result));
  } else {
    return base::json::Ordered(std::move(*result));
  }
}

// Marks an answer already written as JSON text; no value a handler builds is a binary one.
inline constexpr std::uint8_t kWrittenAnswer = 0x4A;

// A text answer like answer() gives, written here without the writer's character-by-character escaping:
// for long texts (a list of stored documents), where that escaping would be most of the command's time.
inline Result<base::json::Ordered> text_answer(Result<std::string> result) {
  if (!result) return fail(std::move(result.error()));
  std::string written = db::json_text::as_json_string(*result);
  std::vector<std::uint8_t> bytes(written.size());
  std::memcpy(bytes.data(), written.data(), written.size());
  return base::json::Ordered::binary(std::move(bytes), kWrittenAnswer);
}

// The bytes of an answer as the page receives them.
inline std::string answer_bytes(const base::json::Ordered& answer) {
  if (answer.is_binary() && answer.get_binary().has_subtype() && answer.get_binary().subtype() == kWrittenAnswer) {
    const auto& bytes = answer.get_binary();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return base::json::dump(answer);
}

}  // namespace ovaro::app
