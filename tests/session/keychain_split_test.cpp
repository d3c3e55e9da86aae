// One student's exam is never recorded at the service as another's. B takes the midterm offline and submits
// it; then A's sign-in over B meets a keyring that goes wrong as real ones do: it refuses, fails after it
// wrote, keeps in memory an item it could not write, or answers late and refuses. The program is run as it
// starts (its set-up on a data folder, the keychain in a file that a restart opens again) against the local
// service, and its sync worker's passes send whatever they will, in every order of the failed sign-in, the
// keyring mending, and a restart. Whatever happens, nothing reaches the service under A's token, and B's
// attempt and submission reach it under B's own, at once or once B is signed in again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core.h"
#include "auth/session.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "devservice/service.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "platform/fake/keychain.h"
#include "sync/status.h"
#include "sync/worker.h"
#include "testing/commands.h"
#include "testing/temp_dir.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using platform::fake::StoreFault;

constexpr const char* kMidterm = "asm_bio101_midterm";
constexpr const char* kStudentB = "usr_student_demo";     // took the midterm offline
constexpr const char* kStudentA = "usr_student_pending";  // signs in over them

// The program on one data folder, started again as often as the test likes; the keychain's file outlives it.
struct SplitProgram {
  devservice::Service service;
  testing::TempDir dir;
  std::shared_ptr<platform::fake::FileKeychain> keychain;
  std::unique_ptr<platform::fake::FakeApp> app;
  std::unique_ptr<app::Core> core;
  std::string a_token;

  void start() {
    core.reset();
    app = std::make_unique<platform::fake::FakeApp>(dir / "data", std::vector<std::string>{});
    auto facilities = platform::fake::facilities();
    // A new process: the keyring knows only what its file holds.
    keychain = std::make_shared<platform::fake::FileKeychain>(dir / "keyring.json");
    facilities.keychain = keychain;
    core = std::make_unique<app::Core>(facilities);
    auto started =
        core->setup(*app, {.data_dir = dir / "data", .service_host = service.base_url(), .start_workers = false});
    ASSERT_TRUE(started) << started.error();
  }

  testing::Outcome call(const std::string& name, Json args = Json::object()) {
    return testing::call_command_json(*core, *app, name, std::move(args));
  }

  // The sign-in page's store of a session issued by the service; answers the store's outcome.
  testing::Outcome sign_in(const std::string& id) {
    auto tokens = service.issue_tokens(id, 3600);
    EXPECT_TRUE(tokens);
    if (id == kStudentA) a_token = tokens->at("accessToken");
    Json session = {
        {"user",
         {{"id", id},
          {"email", id + "@ovaro.test"},
          {"name", id},
          {"role", "student"},
          {"institution_id", "inst_ovaro_demo"}}},
        {"tokens", {{"accessToken", tokens->at("accessToken")}, {"refreshToken", tokens->at("refreshToken")}}},
        {"expires", base::format_rfc3339_millis_z(base::now_unix_ms() + 3600'000)},
        {"deviceId", nullptr}};
    return call("store_session", {{"sessionJson", session.dump()}});
  }

  std::optional<std::string> keychain_student() {
    auto stored = keychain->peek(auth::kSessionAccount);
    if (!stored) return std::nullopt;
    return auth::parse_session(*stored)->user.id;
  }

  std::string take_exam_offline() {
    network::QUALITY = network::kOffline;
    auto opened = call("start_assessment", {{"assessmentId", kMidterm}});
    EXPECT_TRUE(opened.ok) << opened.text;
    std::string attempt = Json::parse(opened.text).at("attempt_id");
    EXPECT_TRUE(call("confirm_attempt_start",
                     {{"attemptId", attempt}, {"assessmentId", kMidterm}, {"declarationMarkdown", "I agree."}})
                    .ok);
    EXPECT_TRUE(
        call("save_answer", {{"attemptId", attempt}, {"questionId", "q_mid_1"}, {"answerText", "ribosome"}}).ok);
    auto submitted = call("submit_assessment", {{"attemptId", attempt}, {"assessmentId", kMidterm}});
    EXPECT_TRUE(submitted.ok) << submitted.text;
    network::SUBMIT_IN_PROGRESS = false;
    return attempt;
  }

  // Passes of the sync worker as the running program makes them, until one sends nothing more.
  void send() {
    network::QUALITY = network::kOnline;
    if (auto blocked = sync::status::SIGNIN_BLOCKED.lock()) (*blocked)->reset();
    auto& services = *core->state().services();
    auto client = http::Client::build(sync::kSyncRequestTimeout);
    ASSERT_TRUE(client);
    sync::SyncRun run{*app,
                      services,
                      *core->state().db(),
                      *client,
                      {services.bases().exam, service::normalize_proctoring_url(services.bases().proctoring)}};
    for (int pass = 0; pass < 4; ++pass) {
      auto sent = sync::process_queue(run);
      ASSERT_TRUE(sent) << sent.error();
      if (*sent == 0) break;
    }
  }

  // Requests that reached the service under A's token: A never finished a sign-in, so any is another's work.
  int under_a() {
    int found = 0;
    for (const auto& request : service.requests()) {
      auto bearer = request.headers.find("Authorization");
      if (!a_token.empty() && bearer != request.headers.end() && bearer->second == "Bearer " + a_token) ++found;
    }
    return found;
  }

  // The owner and status the service records for `attempt`, and B's submissions of it.
  std::string recorded(const std::string& attempt) {
    auto state = service.state();
    std::string owner = "none";
    for (const auto& row : state["attempts"])
      if (row["id"] == attempt) owner = row["user_id"].get<std::string>() + " " + row["status"].get<std::string>();
    int submissions = 0;
    for (const auto& row : state["submissions"])
      if (row["attempt_id"] == attempt && row["user_id"] == kStudentB) ++submissions;
    return owner + ", " + std::to_string(submissions) + " submission(s) of B";
  }
};

struct KeyringFault {
  const char* name;
  StoreFault fault;
  std::chrono::milliseconds late;
};

// When the keyring mends and the program restarts, against the failed sign-in and the passes of the worker.
enum class SplitOrder { MendedThenSent, SentWhileFaultyThenRestarted, RestartedAtOnceStillFaulty };

TEST(KeychainSplit, BsExamReachesTheServiceUnderBNeverUnderA) {
  const KeyringFault faults[] = {{"refuses", StoreFault::Refuses, 0ms},
                                 {"fails after writing", StoreFault::FailsAfterWriting, 0ms},
                                 {"holds what it could not write", StoreFault::HoldsUnwritten, 0ms},
                                 {"answers late, then refuses", StoreFault::Refuses, 300ms}};
  const std::pair<SplitOrder, const char*> orders[] = {
      {SplitOrder::MendedThenSent, "mended, then sent"},
      {SplitOrder::SentWhileFaultyThenRestarted, "sent while faulty, then restarted"},
      {SplitOrder::RestartedAtOnceStillFaulty, "restarted at once, still faulty, then sent"}};
  base::LogCapture log;
  for (const auto& fault : faults) {
    for (const auto& [order, order_name] : orders) {
      SCOPED_TRACE(std::string("a keyring that ") + fault.name + ", " + order_name);
      SplitProgram p;
      ASSERT_TRUE(p.service.start());
      p.start();
      ASSERT_TRUE(p.sign_in(kStudentB).ok);
      const std::string attempt = p.take_exam_offline();
      p.keychain->answer_after(fault.late);
      p.keychain->fault_stores(fault.fault, {platform::KeychainFailure::Other, "Read-only file system"});
      auto over = p.sign_in(kStudentA);
      EXPECT_FALSE(over.ok);
      EXPECT_EQ(over.text, "keychain store: Read-only file system");
      EXPECT_NE(p.keychain_student(), std::optional<std::string>(kStudentA)) << "the keychain names A over B's data";
      p.keychain->answer_after(0ms);

      if (order == SplitOrder::MendedThenSent) {
        p.keychain->fault_stores(std::nullopt);
        p.send();
      } else if (order == SplitOrder::SentWhileFaultyThenRestarted) {
        p.send();
        p.keychain->fault_stores(std::nullopt);
        p.start();
        p.send();
      } else {
        p.start();
        p.keychain->fault_stores(fault.fault, {platform::KeychainFailure::Other, "Read-only file system"});
        p.send();
        p.keychain->fault_stores(std::nullopt);
      }
      EXPECT_EQ(p.under_a(), 0) << "requests reached the service under A's token";
      // Where nobody could be left signed in, B's work waits for B's next sign-in.
      auto session = p.call("get_session");
      if (!session.ok || session.text == "null") {
        ASSERT_TRUE(p.sign_in(kStudentB).ok);
        p.send();
      }
      EXPECT_EQ(p.recorded(attempt), std::string(kStudentB) + " submitted, 1 submission(s) of B");
      EXPECT_EQ(p.under_a(), 0);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace ovaro
