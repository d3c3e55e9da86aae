#include "platform/bridge_protocol.h"

namespace ovaro::platform::bridge_protocol {

namespace json = base::json;

Result<Request> parse_request(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return fail("bridge: a call must be a JSON object");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return fail("bridge: a call needs \"cmd\"");
  auto args = parsed->find("args");
  return Request{cmd->get<std::string>(), CallBody(args == parsed->end() ? json::Json::object() : *args)};
}

std::string event_script(const Subscription& subscription, std::string_view event, const json::Json& payload) {
  json::Json message{{"event", event}, {"id", subscription.id}, {"payload", payload}};
  return "window.__OVARO_BRIDGE__&&window.__OVARO_BRIDGE__.event(" + json::dump(subscription.handler) + "," +
         json::dump(message) + ");";
}

}  // namespace ovaro::platform::bridge_protocol
