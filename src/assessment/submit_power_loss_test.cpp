// A submission the student was told is saved survives a power cut right after: the disk under the
// database drops every write not synced when the power goes, and the database is opened again.
#include <gtest/gtest.h>

#include <functional>

#include "assessment/submit.h"
#include "db/answers.h"
#include "db/attempts.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "testing/lossy_disk.h"
#include "testing/temp_db.h"

namespace ovaro::assessment::submit {
namespace {

namespace fs = std::filesystem;

// The attempt with two answers, made durable before the case runs, as an earlier checkpoint would.
void durable_attempt(testing::TempDb& t) {
  t.exec("INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', '{}', 2, 0);");
  ASSERT_TRUE(db::attempts::save_document(*t.db, base::json::Json::parse(R"({"id":"A","assessment_id":"S"})")));
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", "first", std::nullopt, std::nullopt));
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q2", "second", std::nullopt, std::nullopt));
  t.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

void submit_as_the_command_does(testing::TempDb& t) {
  platform::fake::MemoryKeychain keychain;
  auto submitted = submit_offline_first(*t.db, keychain, "A", "S");
  ASSERT_TRUE(submitted && submitted->success) << (submitted ? submitted->message : submitted.error());
}

// The submission's rows in one transaction at the connection's everyday setting.
void commit_at_normal_sync(testing::TempDb& t) {
  t.exec(
      "BEGIN; INSERT INTO submissions (attempt_id, submission_number, grade_id, submitted_at, assessment_id) VALUES "
      "('A', 1, NULL, 1, 'S'); INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('A', 'submit', "
      "'{}', 1); COMMIT;");
}

struct AfterCut {
  std::int64_t attempts;
  std::int64_t submissions;
  std::int64_t submit_items;
  std::int64_t answer_rows;
};

// Cuts the power, closes every connection, and opens the database again on the files as they are.
AfterCut cut_and_reopen(testing::LossyDisk& disk, testing::TempDb& t) {
  disk.cut_power();
  t.db.reset();
  std::error_code ignored;
  fs::remove(t.dir.path() / (std::string(db::kDatabaseFile) + "-shm"), ignored);  // memory, gone with the power
  disk.power_back();
  auto reopened = db::DbState::init(t.dir.path(), db::Key{});
  EXPECT_TRUE(reopened) << (reopened ? "" : reopened.error());
  if (!reopened) return {};
  t.db = *reopened;
  return {t.integer("SELECT count(*) FROM attempts WHERE id = 'A'"),
          t.integer("SELECT count(*) FROM submissions WHERE attempt_id = 'A'"),
          t.integer("SELECT count(*) FROM sync_queue WHERE attempt_id = 'A' AND queue_type = 'submit'"),
          t.integer("SELECT count(*) FROM answers WHERE attempt_id = 'A'")};
}

TEST(SubmissionPowerLoss, ASavedSubmissionSurvivesAndTheCheckSeesOneThatWouldNot) {
  network::QUALITY = network::kOnline;
  struct Case {
    const char* name;
    std::function<void(testing::TempDb&)> commit;
    bool syncs_honoured;
    bool survives;
  };
  const Case cases[] = {
      {"the submission as committed", submit_as_the_command_does, true, true},
      // The same commit on a disk whose syncs do nothing: what a commit without its final sync keeps.
      {"the submission without the final sync", submit_as_the_command_does, false, false},
      {"the same rows at the everyday sync setting", commit_at_normal_sync, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LossyDisk disk;  // before the database opens, so that its files go through the disk
    testing::TempDb t;
    durable_attempt(t);
    disk.honour_syncs(c.syncs_honoured);
    c.commit(t);
    ASSERT_EQ(t.integer("SELECT count(*) FROM submissions WHERE attempt_id = 'A'"), 1);

    auto after = cut_and_reopen(disk, t);
    // What was durable before the case stays in every case: the cut lost only what was not synced.
    EXPECT_EQ(after.attempts, 1);
    EXPECT_EQ(after.answer_rows, 2);
    EXPECT_EQ(after.submissions, c.survives ? 1 : 0);
    EXPECT_EQ(after.submit_items, c.survives ? 1 : 0);
    EXPECT_EQ(t.scalar("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace ovaro::assessment::submit
