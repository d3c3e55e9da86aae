#pragma once
// The sync worker's world in process: the core on a real database, the local service, the demo student
// signed in, and passes of the worker run on a manual clock so that the pauses between items cost no
// real time. Exams are taken offline so that everything they leave waits in the queue.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core_fixture.h"
#include "demo_student.h"
#include "devservice/service.h"
#include "network/state.h"
#include "sync/status.h"
#include "sync/worker.h"

namespace ovaro::testing {

using namespace std::chrono_literals;

inline constexpr const char* kAssessment = "asm_bio101_midterm";

struct SyncFlow : ::testing::Test, CoreFixture {
  using Json = base::json::Json;

  devservice::Service service;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<service::Services> services;
  std::optional<http::Client> client;
  std::optional<sync::SyncRun> run;

  void SetUp() override {
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    if (auto blocked = sync::status::SIGNIN_BLOCKED.lock()) (*blocked)->reset();
    ASSERT_TRUE(service.start());
    start_core(service.base_url());
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                   facilities.keychain, clock);
    client = *http::Client::build(sync::kSyncRequestTimeout);
    run.emplace(sync::SyncRun{app, *services, *db, *client, {services->bases().exam, services->bases().proctoring}});
    sync::prepare_queue(*db);
    sign_in();
  }
  void TearDown() override { network::QUALITY = network::kOnline; }

  // The fixture's own services stand for the same program's: a sign-in opens their fence too when it is
  // closed (an expired session closed it).
  void sign_in() {
    sign_in_demo_student(service, *this);
    if (services && !services->session_fence().is_open()) services->session_fence().close().finish(true);
  }

  // One pass of the worker; the clock moves only while the pass waits between items.
  std::uint32_t pass() {
    auto done = std::async(std::launch::async, [this] { return sync::process_queue(*run); });
    while (done.wait_for(1ms) != std::future_status::ready)
      if (clock->sleepers() > 0) clock->advance(sync::kItemSpacing);
    auto sent = done.get();
    EXPECT_TRUE(sent) << sent.error();
    return sent.value_or(0);
  }

  // Open, confirm, answer and submit with the network offline: everything stays local.
  // Without `submit` the exam is left open, its answers waiting in the queue.
  std::string take_exam_offline(bool attach = false, bool submit = true) {
    network::QUALITY = network::kOffline;
    auto opened = call("start_assessment", {{"assessmentId", kAssessment}});
    EXPECT_TRUE(opened.ok) << opened.text;
    std::string attempt = Json::parse(opened.text).at("attempt_id");
    auto confirmed = call("confirm_attempt_start",
                          {{"attemptId", attempt}, {"assessmentId", kAssessment}, {"declarationMarkdown", "I agree."}});
    EXPECT_TRUE(confirmed.ok) << confirmed.text;
    for (auto [question, text] : {std::pair{"q_mid_1", "mitochondria"}, std::pair{"q_mid_2", "ribosome"}})
      EXPECT_TRUE(call("save_answer", {{"attemptId", attempt}, {"questionId", question}, {"answerText", text}}).ok);
    if (attach) {
      auto saved = call("save_attachment", {{"questionId", "q3"},
                                            {"attemptId", attempt},
                                            {"fileBase64", "JVBERi0xLjc="},
                                            {"fileHash", "h1"},
                                            {"metadata", R"({"fileName":"cell.pdf"})"}});
      EXPECT_TRUE(saved.ok) << saved.text;
      auto queued = call("upload_attachment", {{"questionId", "q3"},
                                               {"attemptId", attempt},
                                               {"assessmentId", kAssessment},
                                               {"fileName", "cell.pdf"},
                                               {"contentType", "application/pdf"}});
      EXPECT_TRUE(queued.ok) << queued.text;
      EXPECT_EQ(Json::parse(queued.text)["uploadStatus"], "pending");
    }
    if (submit) {
      auto submitted = call("submit_assessment", {{"attemptId", attempt}, {"assessmentId", kAssessment}});
      EXPECT_TRUE(submitted.ok) << submitted.text;
    }
    network::SUBMIT_IN_PROGRESS = false;  // the chunk flush has nothing to send here
    network::QUALITY = network::kOnline;
    return attempt;
  }

  std::vector<devservice::RecordedRequest> requests_to(const std::string& path) {
    std::vector<devservice::RecordedRequest> found;
    for (auto& request : service.requests())
      if (request.path == path) found.push_back(request);
    return found;
  }
  Json attempt_status(const std::string& attempt) {
    return Json(sync::status::to_json(*sync::status::query_attempt_sync_status(*db, attempt)));
  }
  // The payloads of one event, as the JSON texts the page receives.
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> found;
    for (const auto& event : app.events())
      if (event.name == name) found.push_back(event.payload);
    return found;
  }
};

}  // namespace ovaro::testing
