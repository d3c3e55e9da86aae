#include "platform/bridge_protocol.h"

#include <gtest/gtest.h>

namespace ovaro::platform::bridge_protocol {
namespace {

using base::json::Json;

TEST(BridgeProtocol, Requests) {
  auto call = parse_request(R"({"cmd":"save_answer","args":{"attemptId":"a","answerUrl":null}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "save_answer");
  EXPECT_EQ(std::get<Json>(call->body), (Json{{"attemptId", "a"}, {"answerUrl", nullptr}}));

  for (const char* bad : {R"("get_session")", R"({"args":{}})", R"({"cmd":5,"args":{}})", R"({"cmd":"x"})",
                          R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":null})", "not json", "null"})
    EXPECT_FALSE(parse_request(bad)) << bad;
}

TEST(BridgeProtocol, Replies) {
  EXPECT_EQ(reply_text(true, R"({"a":[1,2]})"), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(reply_text(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_text(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_text(false, "Command plugin:window|close not allowed by ACL"),
            R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})");
  // Error texts reach the page byte for byte, quotes and line breaks included.
  auto quoted = reply_text(false, "HTTP 500: {\"code\":\"x\"}\nline");
  EXPECT_EQ(base::json::parse(quoted)->at("error"), "HTTP 500: {\"code\":\"x\"}\nline");
}

TEST(BridgeProtocol, EventScripts) {
  EXPECT_EQ(event_script("update-status", Json{{"update_available", false}}),
            R"(window.__ovaro_event("update-status",{"update_available":false});)");
  // A record keeps the order its members were added in.
  base::json::Ordered state;
  state["is_online"] = true;
  state["connection_type"] = "wifi";
  state["quality"] = "online";
  EXPECT_EQ(event_script("network-state-changed", state),
            R"(window.__ovaro_event("network-state-changed",{"is_online":true,"connection_type":"wifi","quality":"online"});)");
  EXPECT_EQ(event_script("prefetch-updated", nullptr), R"(window.__ovaro_event("prefetch-updated",null);)");
  // A payload text that closes the string or the call stays inside its JSON string.
  EXPECT_EQ(event_script("x", Json("\");alert(1);(\"")), R"(window.__ovaro_event("x","\");alert(1);(\"");)");
}

}  // namespace
}  // namespace ovaro::platform::bridge_protocol
