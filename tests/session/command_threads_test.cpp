// Asynchronous commands through the dispatcher against the local service while other commands are
// stuck: a renewal the service holds, and header requests queued on the renewal lock behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/time.h"
#include "core_fixture.h"
#include "devservice/service.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using Outcome = platform::CommandCall::Outcome;

constexpr const char* kRefreshPath = "/api/auth/refresh-token";

struct CommandThreads : ::testing::Test, testing::CoreFixture {
  devservice::Service service;

  void SetUp() override {
    ASSERT_TRUE(service.start());
    start_core(service.base_url());
  }

  // Renewal requests the service has received, and how many of them it has not answered yet.
  std::pair<int, int> renewals() {
    int seen = 0;
    int held = 0;
    for (const auto& request : service.requests()) {
      if (request.path != kRefreshPath) continue;
      ++seen;
      if (request.status == 0) ++held;
    }
    return {seen, held};
  }
};

TEST_F(CommandThreads, AnUnrelatedCommandAnswersWhileARenewalIsStalledWithCallersQueuedOnIt) {
  // A session a minute from its end: the next header request renews it.
  auto tokens = service.issue_tokens("usr_student_demo", 60);
  ASSERT_TRUE(tokens);
  Json user = {{"id", "usr_student_demo"},
               {"email", "student@ovaro.test"},
               {"name", "Amara Okafor"},
               {"role", "student"},
               {"institutionId", "inst_ovaro_demo"}};
  Json session = {{"user", user},
                  {"tokens", {{"accessToken", (*tokens)["accessToken"]}, {"refreshToken", (*tokens)["refreshToken"]}}},
                  {"expires", base::format_rfc3339_millis_z(base::now_unix_ms() + 60'000)}};
  auto stored = call("store_session", {{"sessionJson", session.dump()}});
  ASSERT_TRUE(stored.ok) << stored.text;
  service.inject_fault({.method = "POST", .path = kRefreshPath, .delay_ms = 6000, .times = 1});

  // At least as many callers as the machine has cores, so that a pool sized by the cores would be full.
  const unsigned callers = 1 + std::max(10u, std::thread::hardware_concurrency());
  std::vector<std::future<Outcome>> headers;
  for (unsigned i = 0; i < callers; ++i)
    headers.push_back(testing::send_command_json(*core, app, "get_auth_headers", Json::object()));
  ASSERT_TRUE(testing::eventually([&] {
    return renewals() == std::pair{1, 1};
  })) << "the renewal never reached the service";

  auto other = call("abandon_prefetched_attempt", {{"attemptId", "att_unrelated"}});
  EXPECT_TRUE(other.ok) << other.text;
  // Looked at after the answer: it came while the renewal, and every caller waiting on it, was still held.
  EXPECT_EQ(renewals(), (std::pair{1, 1})) << "the command answered only once the renewal had ended";
  EXPECT_TRUE(std::ranges::none_of(headers, [](auto& h) { return h.wait_for(0s) == std::future_status::ready; }));

  // The renewal still runs once and serves every caller with the same new token.
  std::set<std::string> bearers;
  for (auto& h : headers) {
    ASSERT_EQ(h.wait_for(30s), std::future_status::ready);
    auto answer = h.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    bearers.insert(Json::parse(answer.text).value("Authorization", ""));
  }
  auto kept = Json::parse(Json::parse(call("get_session").text).get<std::string>());
  const std::string renewed = kept["tokens"]["accessToken"];
  EXPECT_NE(renewed, (*tokens)["accessToken"]);
  EXPECT_EQ(bearers, (std::set<std::string>{"Bearer " + renewed}));
  EXPECT_EQ(renewals(), (std::pair{1, 0}));
}

}  // namespace
}  // namespace ovaro
