/*
 * Checks the keeping through the sign-out and sign-in calls of user_scope rather than by calling
 * set_aside or bring_back directly. Each test loads the two attempts, makes `att-k` unsent, lets a
 * student leave and looks at the tables. Where files matter, rows_of_kept_attempt and live_files
 * turn the state into text, so that before and after compare as plain strings.
 */
#include "db/kept_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/file.h"
#include "db/unsent_work.h"
#include "db/user_scope.h"
#include "testing/temp_db.h"

namespace ovaro::db::kept_work {
namespace {

namespace fs = std::filesystem;
using testing::TempDb;

// Attempt `att-k` of the assessment `asm`, answered, with its files and a cached journal entry; `att-s`
// beside it, received whole by the service but for a report of the proctoring, which keeps nothing.
constexpr const char* kTwoAttempts = R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-k', 'asm', '{"status":"submitted","elapsed_time":61000}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-k', '{"text":"mitochondria"}', 7);
INSERT INTO assessments (id, data) VALUES ('asm', '{"title":"Midterm"}');
INSERT INTO data_cache (cache_key, data) VALUES ('pending_answers:att-k', '{"q2":{"answerText":"ribo"}}');
INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded)
  VALUES ('q3', 'att-k', 'attachments/att-k/cell.pdf', 'h', '{"fileName":"cell.pdf"}', 1);
INSERT INTO recording_sessions (id, attempt_id, session_type, status, started_at) VALUES (4, 'att-k', 'screen', 'stopped', 1);
INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, uploaded)
  VALUES ('att-k', 4, 0, 'chunks/att-k/screen/screen-000000.mp4', 5, 'screen', 1, 1);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('att-k', 'answer', '{}', 1, 'completed');
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-s', 'other', '{"status":"submitted"}');
INSERT INTO assessments (id, data) VALUES ('other', '{"title":"Quiz"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-s', '{}', 1);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att-s', 'activity', '{}', 1);
INSERT INTO data_cache (cache_key, data) VALUES ('grades', '[]');
)SQL";

// The order matters: the three files of `att-k` come first, so the text of live_files can be cut
// where those of `att-s` begin.
const char* const kFiles[] = {"attachments/att-k/cell.pdf", "chunks/att-k/screen/screen-000000.mp4",
                              "baseline_photos/att-k.jpg", "attachments/att-s/x.pdf", "chunks/att-s/screen/s.mp4"};

// Each file's content is its own path, so one that returns to the wrong place shows up in
// live_files. The permissions are narrowed to owner read and write to reveal a move that changes
// them.
void put_files(const fs::path& data) {
  for (const char* file : kFiles) {
    fs::create_directories((data / file).parent_path());
    std::ofstream(data / file) << file;
    fs::permissions(data / file, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Names the student the database belongs to, which is who the kept rows are then filed under. The
// id is pasted into the SQL, so it must contain no quote.
void set_marker(TempDb& db, const std::string& user) {
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', '" + user + "', 5)");
}

// What `att-k` holds in the student's tables, one table per line.
std::string rows_of_kept_attempt(TempDb& db) {
  // Queue and session ids are part of the lines, so a row that came back under a new id would
  // differ. A NULL in a joined column makes the whole line NULL, and group_concat leaves it out.
  return db.scalar(
      "SELECT group_concat(line, char(10)) FROM ("
      "SELECT 'attempt ' || data AS line FROM attempts WHERE id = 'att-k'"
      " UNION ALL SELECT 'answer ' || question_id || ' ' || data || ' ' || timestamp FROM answers"
      "   WHERE attempt_id = 'att-k'"
      " UNION ALL SELECT 'assessment ' || data FROM assessments WHERE id = 'asm'"
      " UNION ALL SELECT 'cache ' || data FROM data_cache WHERE cache_key = 'pending_answers:att-k'"
      " UNION ALL SELECT 'attachment ' || file_path || ' ' || uploaded FROM attachments"
      "   WHERE attempt_id = 'att-k'"
      " UNION ALL SELECT 'session ' || id || ' ' || status FROM recording_sessions WHERE attempt_id = 'att-k'"
      " UNION ALL SELECT 'chunk ' || session_id || ' ' || file_path || ' ' || uploaded FROM video_chunks"
      "   WHERE attempt_id = 'att-k'"
      " UNION ALL SELECT 'queue ' || id || ' ' || queue_type || ' ' || status || ' ' || retries FROM sync_queue"
      "   WHERE attempt_id = 'att-k'"
      " UNION ALL SELECT 'photo ' || file_path FROM baseline_photos WHERE attempt_id = 'att-k')");
}

// The files of `att-k` where the live folders keep them, as "path=content" (absent files left out).
std::string live_files(const fs::path& data) {
  std::string out;
  for (const char* file : kFiles) {
    if (!fs::exists(data / file)) continue;
    auto bytes = base::read_file(data / file);
    out += std::string(file) + "=" + bytes.value_or("?") + " ";
    // The mask drops the set-user-id, set-group-id and sticky bits, so the comparison is of the
    // nine access bits alone.
    if ((fs::status(data / file).permissions() & fs::perms::all) != (fs::perms::owner_read | fs::perms::owner_write))
      out += "(not 0600) ";
  }
  return out;
}

using Step = std::function<void(TempDb&)>;

// ASSERT_TRUE returns from the lambda and not from the test, so after a failed step the test runs
// on with the failure recorded.
Step sign_out() {
  return [](TempDb& db) { ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db)); };
}
// Captures the id by value, because the step runs after this function has returned.
Step sign_in(std::string user) {
  return [user](TempDb& db) { ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, user)); };
}

// Five reasons to be unsent times two ways of leaving give ten runs, each on a fresh database. In
// kTwoAttempts all of `att-k` is uploaded, completed or submitted, so the one statement of each
// kind is what makes it unsent.
TEST(KeptWork, UnsentWorkOutlivesTheStudentsLeavingAndComesBackOnlyToThem) {
  struct Unsent {
    const char* what;
    const char* sql;
  };
  const Unsent kinds[] = {
      {"an attempt in progress", "UPDATE attempts SET data = '{\"status\":\"in_progress\"}' WHERE id = 'att-k'"},
      {"a submission in the queue",
       "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att-k', 'submit', '{}', 2)"},
      {"a submission refused for its credentials",
       "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status)"
       " VALUES ('att-k', 'submit', '{}', 2, 1, 'needs_signin')"},
      {"a recording piece not uploaded", "UPDATE video_chunks SET uploaded = 0"},
      {"an attachment not uploaded", "UPDATE attachments SET uploaded = 0"},
  };
  struct Leaving {
    const char* how;
    Step step;
  };
  const Leaving leavings[] = {{"sign-out", sign_out()}, {"another student signs in over it", sign_in("u2")}};
  for (const auto& kind : kinds) {
    for (const auto& leaving : leavings) {
      SCOPED_TRACE(std::string(kind.what) + ", " + leaving.how);
      TempDb db;
      db.exec(kTwoAttempts);
      db.exec(kind.sql);
      db.exec(
          "INSERT INTO baseline_photos (attempt_id, file_path, calibration_json, photo_size, timestamp) "
          "VALUES ('att-k', 'baseline_photos/att-k.jpg', '{}', 5, 1)");
      set_marker(db, "u1");
      put_files(db.dir.path());
      // Taken before the student leaves, as the state that the return must reproduce.
      const std::string rows = rows_of_kept_attempt(db);
      const std::string files = live_files(db.dir.path());

      leaving.step(db);
      // After a plain sign-out this is the second student's first sign-in; after the other leaving
      // it repeats one, which must change nothing.
      sign_in("u2")(db);
      // Nothing of the first student is in the second's tables or folders, nor named as theirs to send.
      EXPECT_EQ(db.scalar("SELECT (SELECT count(*) FROM attempts) + (SELECT count(*) FROM answers) + "
                          "(SELECT count(*) FROM sync_queue) + (SELECT count(*) FROM video_chunks) + "
                          "(SELECT count(*) FROM attachments) + (SELECT count(*) FROM assessments)"),
                "0");
      // Both 'grades' and the cached entry of `att-k` are gone, and the marker is the one row
      // left.
      EXPECT_EQ(db.scalar("SELECT group_concat(cache_key) FROM data_cache"), "__current_user_id__");
      // Covers all five paths: the files of `att-k` have moved away, and those of `att-s` are gone
      // from the live folders too.
      EXPECT_EQ(live_files(db.dir.path()), "");
      auto listed = unsent_work::list_unsent_attempts(*db.db);
      ASSERT_TRUE(listed);
      EXPECT_TRUE(listed->empty());
      // The second student leaves; the first comes back to everything of the kept attempt as it was.
      sign_out()(db);
      // The second student's sign-out in between must leave the first one's kept rows alone, or
      // there would be nothing to return here.
      sign_in("u1")(db);
      EXPECT_EQ(rows_of_kept_attempt(db), rows);
      // Also proves the permissions, since a changed mode would add "(not 0600)" to the text.
      EXPECT_EQ(live_files(db.dir.path()),
                "attachments/att-k/cell.pdf=attachments/att-k/cell.pdf "
                "chunks/att-k/screen/screen-000000.mp4=chunks/att-k/screen/screen-000000.mp4 "
                "baseline_photos/att-k.jpg=baseline_photos/att-k.jpg ");
      // The earlier text lists five files; cutting it at the first one of `att-s` leaves the three
      // that should be back.
      EXPECT_EQ(files.substr(0, files.find("attachments/att-s")), live_files(db.dir.path()));
      // Only once: the received attempt stayed gone, and nothing is left to bring back again.
      EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts WHERE id = 'att-s'"), "0");
      EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
      // The folder was moved and not copied, so its kept place no longer exists.
      EXPECT_FALSE(fs::exists(db.dir / std::string(kKeptFolder) / "chunks" / "att-k"));
      // Once the service has it all, the next sign-out takes it like any other.
      db.exec(
          "UPDATE attempts SET data = '{\"status\":\"submitted\"}'; UPDATE sync_queue SET status = 'completed';"
          "UPDATE video_chunks SET uploaded = 1; UPDATE attachments SET uploaded = 1");
      // With nothing unsent this sign-out keeps no rows, so the sign-in that follows has none to
      // restore and the answers count stays 0.
      sign_out()(db);
      sign_in("u1")(db);
      EXPECT_EQ(db.scalar("SELECT count(*) FROM answers WHERE attempt_id = 'att-k'"), "0");
    }
  }
}

// No marker is set here, so the owner comes from the id passed to the wipe. " u1 " is filed under
// "u1", without its spaces; an empty id keeps nothing, yet the tables are emptied all the same.
TEST(KeptWork, TheSessionsStudentOwnsTheWorkWhenTheDatabaseNamesNobody) {
  struct Case {
    const char* signed_in;
    const char* owner;  // of the kept rows, "" for none kept
  };
  const Case cases[] = {{"u1", "u1"}, {" u1 ", "u1"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signed_in);
    TempDb db;
    db.exec(kTwoAttempts);
    db.exec("UPDATE attempts SET data = '{\"status\":\"in_progress\"}' WHERE id = 'att-k'");
    ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db, c.signed_in));
    // DISTINCT folds the many kept rows into one owner. With no rows group_concat gives NULL,
    // which coalesce turns into "".
    EXPECT_EQ(db.scalar("SELECT coalesce(group_concat(DISTINCT owner_id), '') FROM kept_work"), c.owner);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  }
}

// The trigger refuses rows from sync_queue, the eleventh entry of kTables, so rows of earlier
// tables are already in `kept_work` when the failure comes. ABORT undoes just its own statement;
// the empty `kept_work` at the end shows that the whole transaction was rolled back.
TEST(KeptWork, AKeepingThatFailsChangesNothing) {
  TempDb db;
  db.exec(kTwoAttempts);
  // Makes `att-k` unsent; without it nothing would be kept and the trigger would not fire.
  db.exec("UPDATE attachments SET uploaded = 0");
  set_marker(db, "u1");
  put_files(db.dir.path());
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON kept_work WHEN NEW.source_table = 'sync_queue'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string rows = rows_of_kept_attempt(db);
  auto wiped = user_scope::db_wipe_per_user(*db.db);
  ASSERT_FALSE(wiped);
  // The prefix is the one set_aside puts before the engine's message.
  EXPECT_EQ(wiped.error(), "keep sync_queue: refused");
  EXPECT_EQ(rows_of_kept_attempt(db), rows);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
  // The files must still be in their live place after the failed wipe.
  EXPECT_NE(live_files(db.dir.path()).find("chunks/att-k/screen/screen-000000.mp4"), std::string::npos);
}

}  // namespace
}  // namespace ovaro::db::kept_work
