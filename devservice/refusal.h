#pragma once
// A request the service turns down: the HTTP status and the JSON body it answers with. Handlers return
// `Checked<T>` so that every check reads as one line and the refusal travels to the reply unchanged.
#include <expected>
#include <string>

#include "base/json.h"

namespace ovaro::devservice {

using Json = base::json::Json;

struct Refusal {
  int status = 400;
  Json body;
};

template <class T>
using Checked = std::expected<T, Refusal>;

// {"error": message} plus {"code": code} when a code is given: the body every API of the service uses.
inline std::unexpected<Refusal> refuse(int status, std::string message, std::string code = {}) {
  Json body = {{"error", std::move(message)}};
  if (!code.empty()) body["code"] = std::move(code);
  return std::unexpected(Refusal{status, std::move(body)});
}

}  // namespace ovaro::devservice
