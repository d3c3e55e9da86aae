// A submission killed at any of its writes: once the program starts again, the attempt is either not
// submitted at all, or submitted with everything a submission owes (its receipt in the keychain and one
// item that ends its proctoring session).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/setup.h"
#include "assessment/submit.h"
#include "db/answers.h"
#include "db/crypto.h"
#include "db/receipts.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "platform/fake/system_info.h"
#include "testing/temp_dir.h"
#include "testing/vfs_probe.h"

namespace ovaro::app::setup {
namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 42;
constexpr int kCompleted = 0;
constexpr int kFailed = 3;

// Ends the process, as a crash or a kill would, just before its Nth write.
struct KillPoint {
  int at;
  int seen = 0;
  void before_write() {
    if (++seen == at) ::_exit(kKilled);
  }
};

// The keychain kept in a file, so that what a killed process wrote survives it; every write is a kill
// point like a write of the database.
class DyingKeychain : public platform::fake::FileKeychain {
 public:
  DyingKeychain(fs::path file, KillPoint& kill) : FileKeychain(std::move(file)), kill_(kill) {}
  platform::KeychainResult<void> set(std::string_view service, std::string_view account,
                                     std::string_view secret) override {
    kill_.before_write();
    return FileKeychain::set(service, account, secret);
  }
  platform::KeychainResult<void> remove(std::string_view service, std::string_view account) override {
    kill_.before_write();
    return FileKeychain::remove(service, account);
  }

 private:
  KillPoint& kill_;
};

// The program's start on a data folder ("data") and its keychain file ("keychain.json").
struct Start {
  explicit Start(const fs::path& folder)
      : keychain(std::make_shared<platform::fake::FileKeychain>(folder / "keychain.json")),
        facilities{keychain, std::make_shared<platform::fake::FakeSystemInfo>()} {
    auto started = on_setup(app, facilities, state, workers, {.data_dir = folder / "data", .start_workers = false});
    EXPECT_TRUE(started) << (started ? "" : started.error());
  }

  db::DbState& db() { return *state.db(); }

  // The first column of the first row, "" when there is none.
  std::string scalar(const std::string& sql) {
    auto conn = db().writer();
    auto stmt = (*conn)->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt || !stmt->step().value_or(false) || stmt->is_null(0)) return "";
    return stmt->text(0).value_or(std::to_string(stmt->int64(0)));
  }

  platform::fake::FakeApp app;
  std::shared_ptr<platform::fake::FileKeychain> keychain;
  platform::Facilities facilities;
  ManagedState state;
  WorkerHandles workers;
};

// An attempt with answers, activity and an environment snapshot, ready to be handed in.
void prepare(const fs::path& folder) {
  fs::create_directories(folder);
  Start start(folder);
  ASSERT_TRUE(
      (*start.db().writer())
          ->exec(
              "INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', '{\"title\":\"T\"}', 2, 0);"
              "INSERT INTO attempts (id, assessment_id, data) VALUES ('A', 'S', "
              "'{\"id\":\"A\",\"assessment_id\":\"S\",\"status\":\"in_progress\"}');"
              "INSERT INTO activity_events (attempt_id, event_type, timestamp) VALUES ('A', 'copy', 1), ('A', 'paste', 2);"
              "INSERT INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac) "
              "VALUES ('A', 1, 5, '[]', '{}', 'h1', '');"));
  for (const char* question : {"q1", "q2", "q3"})
    ASSERT_TRUE(db::answers::save_answer(start.db(), "A", question, std::string(300, 'x'), std::nullopt, std::nullopt));
}

// In a child process: the submission command run to its end, follow-up tasks included, or killed at
// the write numbered `kill_at` (the writes of opening the database are not counted).
int submit_in_child(const fs::path& folder, int kill_at) {
  pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, STDERR_FILENO);
  int code = kFailed;
  try {
    testing::VfsProbe probe;
    KillPoint kill{kill_at};
    auto keychain = std::make_shared<DyingKeychain>(folder / "keychain.json", kill);
    auto crypto = db::crypto::CryptoState::init(*keychain);
    auto key = crypto ? (*crypto)->key() : Result<db::Key>(fail("no key"));
    auto db = key ? db::DbState::init(folder / "data", *key) : Result<std::shared_ptr<db::DbState>>(fail("no db"));
    if (db) {
      probe.before_write = [&kill](int) { kill.before_write(); };
      platform::fake::FakeApp app;
      assessment::submit::SubmitContext context{app, *db, keychain, [](std::function<void()> task) { task(); },
                                                std::chrono::milliseconds(0)};
      auto result = assessment::submit::submit_assessment(context, "A", "S");
      code = result && result->success ? kCompleted : kFailed;
    }
  } catch (...) {
  }
  ::_exit(code);
}

TEST(SubmissionCrash, AKillAtAnyWriteLeavesNoSubmissionOrACompleteOne) {
  network::QUALITY = network::kOnline;
  testing::TempDir dir;
  const fs::path pristine = dir / "pristine";
  prepare(pristine);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  int kill_points = 0;
  int repaired = 0;  // kills after the commit that left the receipt to the next start
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the submission never completed";
    const fs::path run = dir / ("run-" + std::to_string(n));
    fs::copy(pristine, run, fs::copy_options::recursive);
    const int code = submit_in_child(run, n);
    ASSERT_TRUE(code == kKilled || code == kCompleted) << "kill point " << n << ": the child ended with " << code;
    const bool had_receipt = platform::fake::FileKeychain(run / "keychain.json").peek("receipt_S").has_value();

    Start start(run);
    SCOPED_TRACE("kill point " + std::to_string(n));
    const std::string submissions = start.scalar("SELECT count(*) FROM submissions WHERE attempt_id = 'A'");
    const std::string status = start.scalar("SELECT json_extract(data, '$.status') FROM attempts WHERE id = 'A'");
    const std::string items = start.scalar(
        "SELECT group_concat(queue_type, ',') FROM (SELECT queue_type FROM sync_queue WHERE queue_type IN "
        "('submit', 'stop_session') ORDER BY queue_type)");
    auto receipt = start.keychain->peek("receipt_S");
    if (submissions == "0") {
      EXPECT_EQ(status, "in_progress");
      EXPECT_EQ(items, "");
      EXPECT_EQ(start.scalar("SELECT submissions_count FROM assessments WHERE id = 'S'"), "0");
      EXPECT_FALSE(receipt);
    } else {
      EXPECT_EQ(submissions, "1");
      EXPECT_EQ(status, "submitted");
      EXPECT_EQ(items, "stop_session,submit");
      EXPECT_EQ(start.scalar("SELECT submissions_count FROM assessments WHERE id = 'S'"), "1");
      ASSERT_TRUE(receipt);
      auto read = db::receipts::from_text(*receipt);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->submissionNumber, 1);
      if (!had_receipt) ++repaired;
    }
    if (code == kCompleted) break;
    ++kill_points;
  }
  RecordProperty("kill_points", kill_points);
  RecordProperty("repaired_at_start", repaired);
  EXPECT_GT(kill_points, 10);
  EXPECT_GT(repaired, 0);
}

}  // namespace
}  // namespace ovaro::app::setup
