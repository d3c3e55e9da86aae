#pragma once
// How bridge messages look on the wire between the pages and the shell.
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
};

// A command call as the page sends it.
Result<Request> parse_request(std::string_view message);

// The script that hands one event to one subscription's handler in the page.
std::string event_script(const Subscription& subscription, std::string_view event, const base::json::Json& payload);

}  // namespace ovaro::platform::bridge_protocol
