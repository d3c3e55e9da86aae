#pragma once
// The JSON answer of a handler's result: nothing is null, a text (JSON text included) is a JSON string,
// an optional value is the value or null; an error passes through unchanged.
#include <string>
#include <utility>
#include <vector>

#include "app/reply.h"
#include "base/json.h"
#include "base/result.h"

namespace ovaro::app {

inline Result<base::json::Ordered> answer(const Status& result) {
  if (!result) return fail(result.error());
  return base::json::Ordered(nullptr);
}

template <class T>
Result<base::json::Ordered> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  if constexpr (requires { result->has_value(); }) {
    auto& value = *result;
    if (!value.has_value()) return base::json::Ordered(nullptr);
    return base::json::Ordered(std::move(*value));
  } else {
    return base::json::Ordered(std::move(*result));
  }
}

// A list of records, each as its module's `to_json` (found next to the record's type) writes it.
template <class T>
Result<base::json::Ordered> answer_list(Result<std::vector<T>> records) {
  if (!records) return fail(std::move(records.error()));
  base::json::Ordered list = base::json::Ordered::array();
  for (const auto& record : *records) list.push_back(to_json(record));
  return list;
}

// An answer the module wrote as JSON text itself: for long texts (a list of stored documents), where the
// writer's character-by-character escaping would be most of the command's time, and for large answers (a
// rich-text asset), where building a value first would hold its text twice.
inline Result<Reply> written_answer(Result<std::string> written) {
  if (!written) return fail(std::move(written.error()));
  return WrittenJson{std::move(*written)};
}

}  // namespace ovaro::app
