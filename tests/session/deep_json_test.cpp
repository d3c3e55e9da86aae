// Texts from outside nested deeper than the program reads them: calls as the page sends them and a reply
// of the service. Each is answered with the caller's usual rejection; written out or copied whole, such a
// text would run the thread out of stack.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "demo_student.h"
#include "devservice/service.h"
#include "platform/bridge_protocol.h"

namespace ovaro {
namespace {

using base::json::Json;

constexpr const char* kTooDeep = "JSON nested deeper than 256 levels";

// `levels` arrays one inside the other around 1.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

struct DeepJson : ::testing::Test, testing::CoreFixture {
  devservice::Service service;

  void SetUp() override {
    ASSERT_TRUE(service.start());
    start_core(service.base_url());
    // Signed in, so that the core asks the service at all.
    testing::sign_in_demo_student(service, *this);
  }

  // A call as the page posts it, read by the bridge and handed to the dispatcher.
  Outcome send(const std::string& message) {
    auto request = platform::bridge_protocol::parse_request(message);
    if (!request) return Outcome{false, "bridge: " + request.error()};
    return testing::call_command_body(*core, app, request->cmd, std::move(request->body));
  }
};

TEST_F(DeepJson, CallsNestedTooDeepAreRejectedByTheirCommand) {
  struct Case {
    const char* label;
    std::string message;
    Outcome expected;
  };
  const std::string deep = nested(100'000);
  const Case cases[] = {
      {"a JSON argument",
       R"({"cmd":"replace_answer","args":{"answerId":"q1","attemptId":"t1","answer":)" + deep + "}}",
       {false, std::string("invalid args `answerId` for command `replace_answer`: ") + kTooDeep}},
      {"a member no parameter names",
       R"({"cmd":"save_answer","args":{"attemptId":"t1","junk":)" + deep + "}}",
       {false, std::string("invalid args `attemptId` for command `save_answer`: ") + kTooDeep}},
      {"just past the bound",
       R"({"cmd":"replace_answer","args":{"answerId":"q1","attemptId":"t1","answer":)" + nested(255) + "}}",
       {false, std::string("invalid args `answerId` for command `replace_answer`: ") + kTooDeep}},
      // A text argument is read by the command itself, with the reader's own rejection.
      {"a text argument holding JSON",
       Json{{"cmd", "update_permission_state"}, {"args", {{"attemptId", "t1"}, {"updates", R"({"mic":)" + deep + "}"}}}}
           .dump(),
       {false, kTooDeep}},
      // A command without page arguments reads none of them, as with any other body.
      {"a command without arguments", R"({"cmd":"get_all_attempts","args":{"junk":)" + deep + "}}", {true, R"("[]")"}},
  };
  for (const auto& c : cases) {
    auto outcome = send(c.message);
    EXPECT_EQ(outcome.ok, c.expected.ok) << c.label;
    EXPECT_EQ(outcome.text, c.expected.text) << c.label;
  }

  // At the bound the value is read and stored whole.
  auto kept = send(R"({"cmd":"update_permission_state","args":{"attemptId":"t1","updates":"{\"mic\":)" + nested(255) +
                   R"(}"}})");
  EXPECT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(db.scalar("SELECT state FROM permission_states WHERE attempt_id = 't1'"), R"({"mic":)" + nested(255) + "}");
}

TEST_F(DeepJson, AReplyNestedTooDeepIsAFailedFetch) {
  auto answer_details = [&](const std::string& body) {
    service.inject_fault({.method = "GET", .path = "/api/assessment-attempts/*/details", .status = 200, .body = body});
    return call("get_attempt_details", {{"attemptId", "t1"}});
  };
  const std::string deep_object = R"({"id":"t1","sections":)" + nested(100'000) + "}";
  const std::string deep_inside_data = Json{{"data", deep_object}}.dump();

  for (const auto& body : {deep_object, deep_inside_data}) {
    auto outcome = answer_details(body);
    EXPECT_FALSE(outcome.ok) << body.substr(0, 40);
    EXPECT_EQ(outcome.text, "Attempt not found locally and unable to fetch from server") << body.substr(0, 40);
  }

  // With a local copy too old to be fresh, the failed fetch answers it.
  db.exec(R"(INSERT INTO attempts (id, assessment_id, data) VALUES ('t1', 'a1', '{"id":"t1","lastFetched":0}'))");
  auto stale = answer_details(deep_object);
  EXPECT_EQ(testing::inner_text(stale), R"({"id":"t1","lastFetched":0})");
  EXPECT_EQ(service.requests().size(), 3u) << "each read asked the service";
}

}  // namespace
}  // namespace ovaro
