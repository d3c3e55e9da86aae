// The student is told a submission is saved once its commit returns: that commit, and no other write,
// must reach the disk before it returns.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "assessment/submit.h"
#include "db/answers.h"
#include "db/attempts.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "testing/temp_db.h"
#include "testing/vfs_probe.h"

namespace ovaro::assessment::submit {
namespace {

// What the disk saw of each commit of the writer connection: how many syncs of the write-ahead log it
// waited for, and whether it recorded a submission.
struct CommitLog {
  explicit CommitLog(testing::VfsProbe& watched) : probe(watched) {}

  struct Commit {
    int wal_syncs;
    bool submission;
  };

  // The engine calls its write-ahead log hook once after every commit of the connection.
  void watch(sqlite3* conn) {
    syncs_seen = probe.wal_syncs();
    sqlite3_create_function(
        conn, "note_submission", 0, SQLITE_UTF8, this,
        [](sqlite3_context* context, int, sqlite3_value**) {
          static_cast<CommitLog*>(sqlite3_user_data(context))->submission_pending = true;
          sqlite3_result_null(context);
        },
        nullptr, nullptr);
    sqlite3_wal_hook(
        conn,
        [](void* self, sqlite3*, const char*, int) {
          auto& log = *static_cast<CommitLog*>(self);
          int now = log.probe.wal_syncs();
          log.commits.push_back({now - log.syncs_seen, std::exchange(log.submission_pending, false)});
          log.syncs_seen = now;
          return SQLITE_OK;
        },
        this);
  }

  testing::VfsProbe& probe;
  std::vector<Commit> commits;
  int syncs_seen = 0;
  bool submission_pending = false;
};

TEST(SubmitDurability, OnlyTheSubmissionsCommitWaitsForTheDisk) {
  network::QUALITY = network::kOnline;
  testing::VfsProbe probe;  // before the database opens, so that its files go through the probe
  testing::TempDb t;
  CommitLog log(probe);
  {
    auto writer = t.db->writer();
    ASSERT_TRUE(writer);
    log.watch((*writer)->raw());
    ASSERT_TRUE((*writer)->exec(
        "CREATE TEMP TRIGGER note AFTER INSERT ON main.submissions BEGIN SELECT note_submission(); END;"));
  }
  t.exec("INSERT INTO assessments (id, data, max_attempts, submissions_count) VALUES ('S', '{}', 3, 0);");
  ASSERT_TRUE(db::attempts::save_document(*t.db, base::json::Json::parse(R"({"id":"A","assessment_id":"S"})")));
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", "first", std::nullopt, std::nullopt));
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q2", "second", std::nullopt, std::nullopt));
  platform::fake::MemoryKeychain keychain;
  auto submitted = submit_offline_first(*t.db, keychain, "A", "S");
  ASSERT_TRUE(submitted && submitted->success) << (submitted ? submitted->message : submitted.error());
  ASSERT_TRUE(db::answers::save_answer(*t.db, "A", "q1", "after", std::nullopt, std::nullopt));

  int submissions = 0;
  for (std::size_t i = 0; i < log.commits.size(); ++i) {
    const auto& commit = log.commits[i];
    if (commit.submission) {
      ++submissions;
      EXPECT_GE(commit.wal_syncs, 1) << "the submission's commit (commit " << i << ") returned before the disk had it";
    } else {
      EXPECT_EQ(commit.wal_syncs, 0) << "commit " << i << " waited for the disk like a submission";
    }
  }
  EXPECT_EQ(submissions, 1);
  // The saves before and after, and the submission's own writes after its commit.
  EXPECT_GE(log.commits.size(), 6u);
}

}  // namespace
}  // namespace ovaro::assessment::submit
