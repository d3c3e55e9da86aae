#include "platform/page_bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/fake/app.h"

namespace ovaro::platform {
namespace {

using base::json::Json;
using config::permissions::Requester;
using Outcome = CommandCall::Outcome;

class Bridge : public ::testing::Test {
 protected:
  Bridge()
      : authority(config::permissions::resolve()), bridge(authority, [this](App&, CommandCall& call) {
          handled.push_back(call.name);
          if (call.name == "echo") {
            call.reply({true, base::json::dump(std::get<Json>(call.body))});
            return true;
          }
          if (call.name == "later") {  // answers from another thread, as an asynchronous command does
            std::thread([reply = call.reply] { reply({false, "busy: submission already in progress"}); }).detach();
            return true;
          }
          return false;
        }) {}

  Outcome call(std::string name, CallBody body, Requester requester = {"main", true}) {
    std::promise<Outcome> answered;
    int answers = 0;
    bridge.call(app, requester, std::move(name), std::move(body), [&](Outcome o) {
      ++answers;
      answered.set_value(std::move(o));
    });
    auto outcome = answered.get_future().get();
    EXPECT_EQ(answers, 1);
    return outcome;
  }

  config::permissions::Authority authority;
  std::vector<std::string> handled;
  PageBridge bridge;
  fake::FakeApp app;
};

TEST_F(Bridge, OwnCommandsGoToTheHandler) {
  auto echoed = call("echo", Json{{"attemptId", "a1"}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.text, R"({"attemptId":"a1"})");
  auto later = call("later", Json::object());
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.text, "busy: submission already in progress");
  auto unknown = call("nope", Json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "Command nope not found");
}

TEST_F(Bridge, RefusedCallsNeverReachTheHandler) {
  struct Case {
    const char* name;
    Requester requester;
  };
  for (const auto& c : std::vector<Case>{{"echo", {"main", false}},
                                         {"echo", {"other", true}},
                                         {"plugin:window|hide", {"main", true}},
                                         {"plugin:event|listen", {"main", false}}}) {
    auto refused = call(c.name, Json::object(), c.requester);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, std::string("Command ") + c.name + " not allowed by ACL");
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(Bridge, EventSubscriptions) {
  auto first =
      call("plugin:event|listen", Json{{"event", "prefetch-updated"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  auto second = call("plugin:event|listen", Json{{"event", "prefetch-updated"}, {"handler", 8}});
  auto other = call("plugin:event|listen", Json{{"event", "auth-expired"}, {"handler", 9}});
  ASSERT_TRUE(first.ok && second.ok && other.ok);
  EXPECT_NE(first.text, second.text);

  auto subscribed = bridge.subscriptions().of("prefetch-updated");
  ASSERT_EQ(subscribed.size(), 2u);
  EXPECT_EQ(subscribed[0].window, "main");
  EXPECT_EQ(std::to_string(subscribed[0].id), first.text);

  auto released = call("plugin:event|unlisten", Json{{"event", "prefetch-updated"}, {"eventId", subscribed[0].id}});
  EXPECT_TRUE(released.ok);
  EXPECT_EQ(released.text, "null");
  subscribed = bridge.subscriptions().of("prefetch-updated");
  ASSERT_EQ(subscribed.size(), 1u);
  EXPECT_EQ(std::to_string(subscribed[0].id), second.text);
  EXPECT_EQ(bridge.subscriptions().of("auth-expired").size(), 1u);
  EXPECT_TRUE(bridge.subscriptions().of("never").empty());
  // Releasing an unknown id, or under another event's name, changes nothing.
  EXPECT_TRUE(call("plugin:event|unlisten", Json{{"event", "auth-expired"}, {"eventId", 12345u}}).ok);
  EXPECT_TRUE(
      call("plugin:event|unlisten", Json{{"event", "prefetch-updated"}, {"eventId", std::stoul(other.text)}}).ok);
  EXPECT_EQ(bridge.subscriptions().of("auth-expired").size(), 1u);
}

TEST_F(Bridge, ANewDocumentEndsItsWindowsSubscriptions) {
  auto& subscriptions = bridge.subscriptions();
  subscriptions.listen("update-status", "main");
  subscriptions.listen("prefetch-updated", "main");
  subscriptions.listen("update-status", "other");
  EXPECT_TRUE(subscriptions.listens("update-status", "main"));
  EXPECT_FALSE(subscriptions.listens("auth-expired", "main"));
  subscriptions.drop_window("main");
  EXPECT_FALSE(subscriptions.listens("update-status", "main"));
  EXPECT_TRUE(subscriptions.of("prefetch-updated").empty());
  EXPECT_TRUE(subscriptions.listens("update-status", "other"));
}

TEST_F(Bridge, BadSubscriptionArguments) {
  EXPECT_FALSE(call("plugin:event|listen", Json::object()).ok);
  EXPECT_FALSE(call("plugin:event|listen", Json{{"event", 5}}).ok);
  EXPECT_FALSE(call("plugin:event|listen", std::string("raw")).ok);
  EXPECT_FALSE(call("plugin:event|unlisten", Json{{"event", "x"}}).ok);
  EXPECT_FALSE(call("plugin:event|unlisten", Json{{"event", "x"}, {"eventId", -1}}).ok);
}

TEST_F(Bridge, StartAtLoginSwitch) {
  EXPECT_EQ(call("plugin:autostart|is_enabled", Json::object()).text, "false");
  EXPECT_TRUE(call("plugin:autostart|enable", Json::object()).ok);
  EXPECT_TRUE(app.fake_login_item().enabled);
  EXPECT_EQ(call("plugin:autostart|is_enabled", Json::object()).text, "true");
  EXPECT_TRUE(call("plugin:autostart|disable", Json::object()).ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled", Json::object()).text, "false");
}

}  // namespace
}  // namespace ovaro::platform
