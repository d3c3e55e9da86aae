/*
 * These tests pin down the wire format in both directions: calls parsed from a page's text, and
 * the replies and event scripts built for it. Calls within the size limits are read whole, while
 * oversized ones take a second path in parse_request() that keeps only top-level scalars. Several
 * tests therefore send the same kind of mistake down both paths. Error texts and output are
 * compared exactly, so a change of wording or member order fails here.
 */
#include "platform/bridge_protocol.h"

#include <gtest/gtest.h>

namespace ovaro::platform::bridge_protocol {
namespace {

using base::json::Json;

TEST(BridgeProtocol, Requests) {
  auto call = parse_request(R"({"cmd":"save_answer","args":{"attemptId":"a","answerUrl":null}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "save_answer");
  // The null member must survive as a member with a null value, not vanish.
  EXPECT_EQ(std::get<Json>(call->body), (Json{{"attemptId", "a"}, {"answerUrl", nullptr}}));

  // In turn: not an object, no command, a command that is not text, no arguments, arguments as an
  // array, arguments as null, text that is not JSON, and a bare null.
  for (const char* bad : {R"("get_session")", R"({"args":{}})", R"({"cmd":5,"args":{}})", R"({"cmd":"x"})",
                          R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":null})", "not json", "null"})
    EXPECT_FALSE(parse_request(bad)) << bad;
}

// A call names the sign-in it was made under, or none; anything but a whole non-negative number is refused.
TEST(BridgeProtocol, TheSignInACallWasMadeUnder) {
  // 300 levels exceed the limit of 256, which sends the call down the path that reads only
  // top-level scalars.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // 18446744073709551615 is the largest 64-bit unsigned value and must come through exact. That
  // row also puts the session first, since members may come in any order.
  const std::pair<std::string, std::optional<std::uint64_t>> named[] = {
      {R"({"cmd":"x","args":{}})", std::nullopt},
      {R"({"cmd":"x","args":{},"session":null})", std::nullopt},
      {R"({"cmd":"x","args":{},"session":7})", 7},
      {R"({"session":18446744073709551615,"cmd":"x","args":{}})", 18446744073709551615u},
      // Arguments too deep to read still carry their sign-in, so that their refusal is the right one.
      {R"({"cmd":"x","session":3,"args":{"a":)" + deep + "}}", 3},
  };
  for (const auto& [message, session] : named) {
    auto call = parse_request(message);
    ASSERT_TRUE(call) << message.substr(0, 40) << ": " << call.error();
    EXPECT_EQ(call->session, session) << message.substr(0, 40);
  }
  // None of these parses as an unsigned JSON number: a negative, a fraction, a text and an array.
  // The digits in quotes are refused too, not converted.
  for (const char* bad : {R"({"cmd":"x","args":{},"session":-1})", R"({"cmd":"x","args":{},"session":1.5})",
                          R"({"cmd":"x","args":{},"session":"7"})", R"({"cmd":"x","args":{},"session":[7]})"}) {
    auto call = parse_request(bad);
    ASSERT_FALSE(call) << bad;
    EXPECT_EQ(call.error(), "bridge: \"session\" must be a non-negative integer") << bad;
  }
  EXPECT_EQ(parse_session("").value(), std::optional<std::uint64_t>());
  EXPECT_EQ(parse_session("42").value(), std::optional<std::uint64_t>(42));
  // The whole text must be digits that fit 64 bits. "4x" and "0x10" leave characters unread after
  // the number, a sign or leading space stops the parse at once, and 18446744073709551616 is one
  // past the largest value.
  for (const char* bad : {"-1", "4x", " 4", "18446744073709551616", "0x10"}) EXPECT_FALSE(parse_session(bad)) << bad;
}

TEST(BridgeProtocol, ACallNestedTooDeepOrTooLargeKeepsItsNameAndLosesItsArguments) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  std::string many = "[{}";
  // Starts at 1 because the text already holds one empty object. The array ends with
  // kMaxReceivedValues objects, and the array and objects around them take the message over the
  // limit.
  for (std::size_t n = 1; n < base::json::kMaxReceivedValues; ++n) many += ",{}";
  many += "]";
  const std::string too_deep = "JSON nested deeper than 256 levels", too_many = "JSON holds more than 250000 values";
  // The limits apply to the message as a whole. In the second row the command is found after the
  // deep part, and in the third the arguments are lost although only an unrelated member is too
  // deep.
  for (const auto& [message, cause] : std::vector<std::pair<std::string, std::string>>{
           {R"({"cmd":"save_answer","args":{"attemptId":"a","x":)" + deep + "}}", too_deep},
           {R"({"args":)" + deep + R"(,"cmd":"save_answer"})", too_deep},
           {R"({"cmd":"save_answer","args":{},"extra":)" + deep + "}", too_deep},
           {R"({"cmd":"save_answer","args":{"x":)" + many + "}}", too_many}}) {
    auto call = parse_request(message);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->cmd, "save_answer");
    ASSERT_TRUE(std::holds_alternative<UnreadableArgs>(call->body));
    EXPECT_EQ(std::get<UnreadableArgs>(call->body).cause, cause);
  }
  // Posted arguments have no command to rescue, so too many values give the same error as text
  // that is not an object.
  auto posted = parse_posted_args(R"({"x":)" + many + "}");
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "bridge: a call needs \"args\" as an object");
  // 256 levels in all are still read.
  auto at_bound = parse_request(R"({"cmd":"x","args":{"a":)" + std::string(254, '[') + std::string(254, ']') + "}}");
  // The outer object and "args" make two levels and the arrays 254 more, which is exactly 256.
  ASSERT_TRUE(at_bound);
  EXPECT_TRUE(std::holds_alternative<Json>(at_bound->body));

  // Oversized messages that are refused outright. A command whose value is itself a nested array
  // is dropped with the other nested members, so the error is the one for a missing command.
  const std::pair<std::string, std::string> refused[] = {
      {deep, "bridge: a call must be a JSON object"},
      {R"({"cmd":"x","args":)" + deep, "bridge: a call must be a JSON object"},  // cut short
      {R"({"cmd":)" + deep + R"(,"args":{}})", "bridge: a call needs \"cmd\" as text"},
      {R"({"args":)" + deep + "}", "bridge: a call needs \"cmd\" as text"},
      // What follows a NUL byte is part of the message, though the parser underneath stops there.
      {R"({"cmd":"x"})" + std::string(1, '\0') + deep, "bridge: a call must be a JSON object"},
      {R"({"cmd":"x","args":{}})" + std::string(1, '\0') + "junk", "bridge: a call must be a JSON object"},
  };
  for (const auto& [message, error] : refused) {
    auto call = parse_request(message);
    ASSERT_FALSE(call) << message.substr(0, 30);
    EXPECT_EQ(call.error(), error) << message.substr(0, 30);
  }
}

TEST(BridgeProtocol, Replies) {
  EXPECT_EQ(reply_text(true, R"({"a":[1,2]})"), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(reply_text(true, "null"), R"({"ok":true,"value":null})");
  // An empty answer becomes null, as otherwise nothing would follow "value": and the reply would
  // not be JSON.
  EXPECT_EQ(reply_text(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_text(false, "Command plugin:window|close not allowed by ACL"),
            R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})");
  // Error texts reach the page byte for byte, quotes and line breaks included.
  auto quoted = reply_text(false, "HTTP 500: {\"code\":\"x\"}\nline");
  // Parsed back rather than compared as text, to show that the escaping round-trips.
  EXPECT_EQ(base::json::parse(quoted)->at("error"), "HTTP 500: {\"code\":\"x\"}\nline");
  // The sign-in current at the answer, when it names one.
  EXPECT_EQ(reply_text(true, "[1]", 4), R"({"ok":true,"value":[1],"session":4})");
  EXPECT_EQ(reply_text(false, "that sign-in has ended", 5),
            R"({"ok":false,"error":"that sign-in has ended","session":5})");
}

TEST(BridgeProtocol, EventScripts) {
  EXPECT_EQ(event_script("update-status", Json{{"update_available", false}}),
            R"(window.__ovaro_event("update-status",{"update_available":false});)");
  // A record keeps the order its members were added in.
  base::json::Ordered state;
  // Added out of alphabetical order on purpose of the check: sorted keys would put
  // "connection_type" first and fail the comparison.
  state["is_online"] = true;
  state["connection_type"] = "wifi";
  state["quality"] = "online";
  EXPECT_EQ(
      event_script("network-state-changed", state),
      R"(window.__ovaro_event("network-state-changed",{"is_online":true,"connection_type":"wifi","quality":"online"});)");
  // A null payload is still written out, so the page's function gets two arguments.
  EXPECT_EQ(event_script("prefetch-updated", nullptr), R"(window.__ovaro_event("prefetch-updated",null);)");
  // A payload text that closes the string or the call stays inside its JSON string.
  EXPECT_EQ(event_script("x", Json("\");alert(1);(\"")), R"(window.__ovaro_event("x","\");alert(1);(\"");)");
}

}  // namespace
}  // namespace ovaro::platform::bridge_protocol
