#pragma once
// How bridge messages look on the wire between the pages and the shell (the pages' bridge PROTOCOL.md).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/page_bridge.h"

namespace ovaro::platform::bridge_protocol {

// The name of the page's message handler: the pages post to `window.webkit.messageHandlers.<name>`.
inline constexpr const char* kHandlerName = "ovaro";

struct Request {
  std::string cmd;
  CallBody body;
  std::optional<std::uint64_t> session;
};

// A command call as the page sends it: {"cmd": <text>, "args": <object>, "session": <the sign-in it was made
// under, optional>}. A call nested too deep or holding
// too many values to read whole (base::json::kMaxReceivedValues) still names its command; its arguments
// are then unreadable.
Result<Request> parse_request(std::string_view message);

// The arguments that come beside a posted payload (the "args" field of its address): a JSON object.
Result<base::json::Json> parse_posted_args(std::string_view text);
// The sign-in a call on the app's scheme names (the "session" field of its address): empty text is none.
Result<std::optional<std::uint64_t>> parse_session(std::string_view text);

// The reply to every call, handed to the page as a string: {"ok":true,"value":<answer>} for an answer given
// as JSON text, {"ok":false,"error":<text>} for a rejection, each with "session":<n> when the answer names
// the sign-in current at its making.
std::string reply_text(bool ok, std::string_view text, std::optional<std::uint64_t> session = std::nullopt);

// The script that hands one emission of an event to the page, which passes it to its handlers.
std::string event_script(std::string_view event, const base::json::Ordered& payload);

}  // namespace ovaro::platform::bridge_protocol
