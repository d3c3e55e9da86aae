#include "platform/bridge_protocol.h"

#include <charconv>

namespace ovaro::platform::bridge_protocol {

namespace json = base::json;

namespace {

constexpr std::string_view kBadSession = "bridge: \"session\" must be a non-negative integer";

// The members of a JSON object text that are neither arrays nor objects. Nothing below the top level is
// built, so any depth is safe; fails when the text is not one JSON object.
Result<json::Json> scalar_members(std::string_view text) {
  if (!json::check_no_nul(text)) return fail("not an object");
  using Event = json::Json::parse_event_t;
  auto top_level_scalars = [](int depth, Event event, json::Json&) {
    return depth == 0 || (depth == 1 && event != Event::object_start && event != Event::array_start);
  };
  try {
    auto value = json::Json::parse(text.begin(), text.end(), top_level_scalars);
    if (value.is_object()) return value;
  } catch (const json::Json::exception&) {
  }
  return fail("not an object");
}

// The call's "session" member: absent or null is none.
Result<std::optional<std::uint64_t>> session_of(const json::Json& envelope) {
  auto named = envelope.find("session");
  if (named == envelope.end() || named->is_null()) return std::optional<std::uint64_t>();
  if (!named->is_number_unsigned()) return fail(std::string(kBadSession));
  return std::optional(named->get<std::uint64_t>());
}

}  // namespace

Result<Request> parse_request(std::string_view message) {
  if (auto bounded = json::check_size(message, json::kMaxReceivedValues); !bounded) {
    // The command still gets the call, so that the page hears its usual rejection of unreadable arguments.
    auto envelope = scalar_members(message);
    if (!envelope) return fail("bridge: a call must be a JSON object");
    auto cmd = envelope->find("cmd");
    if (cmd == envelope->end() || !cmd->is_string()) return fail("bridge: a call needs \"cmd\" as text");
    auto session = session_of(*envelope);
    if (!session) return fail(session.error());
    return Request{cmd->get<std::string>(), CallBody(UnreadableArgs{bounded.error()}), *session};
  }
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return fail("bridge: a call must be a JSON object");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return fail("bridge: a call needs \"cmd\" as text");
  auto args = parsed->find("args");
  if (args == parsed->end() || !args->is_object()) return fail("bridge: a call needs \"args\" as an object");
  auto session = session_of(*parsed);
  if (!session) return fail(session.error());
  return Request{cmd->get<std::string>(), CallBody(std::move(*args)), *session};
}

Result<std::optional<std::uint64_t>> parse_session(std::string_view text) {
  if (text.empty()) return std::optional<std::uint64_t>();
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fail(std::string(kBadSession));
  return std::optional(value);
}

Result<json::Json> parse_posted_args(std::string_view text) {
  auto parsed = json::parse_received(text);
  if (!parsed || !parsed->is_object()) return fail("bridge: a call needs \"args\" as an object");
  return std::move(*parsed);
}

std::string reply_text(bool ok, std::string_view text, std::optional<std::uint64_t> session) {
  // An answer is already JSON text from the dispatcher, so it is spliced in rather than parsed again.
  std::string reply = ok ? std::string(R"({"ok":true,"value":)").append(text.empty() ? "null" : text)
                         : R"({"ok":false,"error":)" + json::dump(json::Json(std::string(text)));
  if (session) reply.append(R"(,"session":)").append(std::to_string(*session));
  return reply.append("}");
}

std::string event_script(std::string_view event, const json::Ordered& payload) {
  return "window.__ovaro_event(" + json::dump(json::Json(std::string(event))) + "," + json::dump(payload) + ");";
}

}  // namespace ovaro::platform::bridge_protocol
