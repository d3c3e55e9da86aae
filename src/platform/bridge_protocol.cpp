#include "platform/bridge_protocol.h"

namespace ovaro::platform::bridge_protocol {

namespace json = base::json;

Result<Request> parse_request(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return fail("bridge: a call must be a JSON object");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return fail("bridge: a call needs \"cmd\" as text");
  auto args = parsed->find("args");
  if (args == parsed->end() || !args->is_object()) return fail("bridge: a call needs \"args\" as an object");
  return Request{cmd->get<std::string>(), CallBody(std::move(*args))};
}

std::string reply_text(bool ok, std::string_view text) {
  // An answer is already JSON text from the dispatcher, so it is spliced in rather than parsed again.
  if (ok) return std::string(R"({"ok":true,"value":)").append(text.empty() ? "null" : text).append("}");
  return R"({"ok":false,"error":)" + json::dump(json::Json(std::string(text))) + "}";
}

std::string event_script(std::string_view event, const json::Ordered& payload) {
  return "window.__ovaro_event(" + json::dump(json::Json(std::string(event))) + "," + json::dump(payload) + ");";
}

}  // namespace ovaro::platform::bridge_protocol
