#pragma once
// Every fallible operation returns its value or the error text that the caller passes on unchanged.
#include <expected>
#include <string>
#include <utility>

namespace ovaro {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "step: cause", the data-layer form of an error text.
inline std::unexpected<std::string> fail(std::string_view step, std::string_view cause) {
  std::string text;
  text.reserve(step.size() + 2 + cause.size());
  text.append(step).append(": ").append(cause);
  return std::unexpected(std::move(text));
}

}  // namespace ovaro
