#include "db/kept/work.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/file.h"
#include "base/log.h"
#include "db/kept/unsent_work.h"
#include "db/recording_orphans.h"
#include "db/recordings.h"
#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/special_files.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"

namespace ovaro::db::kept::work {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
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

const char* const kFiles[] = {"attachments/att-k/cell.pdf", "chunks/att-k/screen/screen-000000.mp4",
                              "baseline_photos/att-k.jpg", "attachments/att-s/x.pdf", "chunks/att-s/screen/s.mp4"};

void put_files(const fs::path& data) {
  for (const char* file : kFiles) {
    fs::create_directories((data / file).parent_path());
    std::ofstream(data / file) << file;
    fs::permissions(data / file, fs::perms::owner_read | fs::perms::owner_write);
  }
}

void set_marker(TempDb& db, const std::string& user) {
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', '" + user + "', 5)");
}

// What `att-k` holds in the student's tables, one table per line.
std::string rows_of_kept_attempt(TempDb& db) {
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
    if ((fs::status(data / file).permissions() & fs::perms::all) != (fs::perms::owner_read | fs::perms::owner_write))
      out += "(not 0600) ";
  }
  return out;
}

using Step = std::function<void(TempDb&)>;

Step sign_out() {
  return [](TempDb& db) { ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db)); };
}
Step sign_in(const std::string& user) {
  return [user](TempDb& db) { ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, user)); };
}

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
      const std::string rows = rows_of_kept_attempt(db);
      const std::string files = live_files(db.dir.path());

      leaving.step(db);
      sign_in("u2")(db);
      // Nothing of the first student is in the second's tables or folders, nor named as theirs to send.
      EXPECT_EQ(db.scalar("SELECT (SELECT count(*) FROM attempts) + (SELECT count(*) FROM answers) + "
                          "(SELECT count(*) FROM sync_queue) + (SELECT count(*) FROM video_chunks) + "
                          "(SELECT count(*) FROM attachments) + (SELECT count(*) FROM assessments)"),
                "0");
      EXPECT_EQ(db.scalar("SELECT group_concat(cache_key) FROM data_cache"), "__current_user_id__");
      EXPECT_EQ(live_files(db.dir.path()), "");
      auto listed = unsent_work::list_unsent_attempts(*db.db);
      ASSERT_TRUE(listed);
      EXPECT_TRUE(listed->empty());
      // The second student leaves; the first comes back to everything of the kept attempt as it was.
      sign_out()(db);
      sign_in("u1")(db);
      EXPECT_EQ(rows_of_kept_attempt(db), rows);
      EXPECT_EQ(live_files(db.dir.path()),
                "attachments/att-k/cell.pdf=attachments/att-k/cell.pdf "
                "chunks/att-k/screen/screen-000000.mp4=chunks/att-k/screen/screen-000000.mp4 "
                "baseline_photos/att-k.jpg=baseline_photos/att-k.jpg ");
      EXPECT_EQ(files.substr(0, files.find("attachments/att-s")), live_files(db.dir.path()));
      // Only once: the received attempt stayed gone, and nothing is left to bring back again.
      EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts WHERE id = 'att-s'"), "0");
      EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
      EXPECT_FALSE(fs::exists(db.dir / std::string(kKeptFolder) / "chunks" / "att-k"));
      // Once the service has it all, the next sign-out takes it like any other.
      db.exec(
          "UPDATE attempts SET data = '{\"status\":\"submitted\"}'; UPDATE sync_queue SET status = 'completed';"
          "UPDATE video_chunks SET uploaded = 1; UPDATE attachments SET uploaded = 1");
      sign_out()(db);
      sign_in("u1")(db);
      EXPECT_EQ(db.scalar("SELECT count(*) FROM answers WHERE attempt_id = 'att-k'"), "0");
    }
  }
}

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
    EXPECT_EQ(db.scalar("SELECT coalesce(group_concat(DISTINCT owner_id), '') FROM kept_work"), c.owner);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  }
}

TEST(KeptWork, AKeepingThatFailsChangesNothing) {
  TempDb db;
  db.exec(kTwoAttempts);
  db.exec("UPDATE attachments SET uploaded = 0");
  set_marker(db, "u1");
  put_files(db.dir.path());
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON kept_work WHEN NEW.source_table = 'sync_queue'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::string rows = rows_of_kept_attempt(db);
  auto wiped = user_scope::db_wipe_per_user(*db.db);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error(), "keep sync_queue: refused");
  EXPECT_EQ(rows_of_kept_attempt(db), rows);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
  EXPECT_NE(live_files(db.dir.path()).find("chunks/att-k/screen/screen-000000.mp4"), std::string::npos);
}

namespace exam = testing::kept_exam;

using exam::student_files;

TEST(KeptWork, KeptFilesOpenToNothingButTheProgram) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  const Step leavings[] = {sign_out(), sign_in("u2")};
  for (const auto& leave : leavings) {
    leave(db);
    for (const auto& [path, bytes] : exam::files_below(db.dir.path())) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(bytes.starts_with("\xff\xd8\xff")) << "opens as JPEG";
      EXPECT_FALSE(bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") << "opens as MP4";
      EXPECT_FALSE(bytes.starts_with("\x1a\x45\xdf\xa3")) << "opens as WebM";
      EXPECT_EQ(bytes.find(exam::kMarker), std::string::npos);
    }
  }
  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(student_files(db.dir.path()), exam::file_bytes());
}

TEST(KeptWork, AnotherStudentWithTheSameAttemptIdGetsNoneOfTheFiles) {
  TempDb db;
  exam::put(db);
  sign_out()(db);
  sign_in("u2")(db);
  // The second student's own attempt of that id, with a piece of its own and a row naming the place of the
  // first student's first piece, as its page would name its own first piece.
  db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('att-k', 'asm', '{\"status\":\"in_progress\"}')");
  const std::string own_piece = "chunks/att-k/camera/camera_000001.webm";
  exam::put_chunk(db, own_piece, "camera", "the second student's piece", 1);
  const fs::path first_camera = db.dir / exam::kCamera;
  ASSERT_TRUE(recordings::insert_video_chunk(*db.db, exam::kAttempt, 7, 0, first_camera.string(), 5, "camera", {}));

  // Its attempt is kept for it and brought back to it: with its own piece and nothing of the first's.
  sign_out()(db);
  sign_in("u2")(db);
  EXPECT_EQ(student_files(db.dir.path()),
            (std::map<std::string, std::string>{{own_piece, "the second student's piece"}}));
  EXPECT_FALSE(recordings::read_chunk_blob(*db.db, first_camera.string()));

  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_EQ(student_files(db.dir.path()), exam::file_bytes());
}

TEST(KeptWork, LinksPlantedWhereWorkIsKeptAreNeverFollowed) {
  struct Case {
    const char* link;    // below the data directory
    const char* target;  // below the folder outside
  };
  const Case cases[] = {
      {"kept_work", "."},
      {"kept_work/chunks", "."},
      {"kept_work/chunks/att-k", "att-k"},
      {"kept_work/attachments/att-k", "att-k"},
      {"kept_work/baseline_photos/att-k.jpg", "decoy.jpg"},
      {"attachments/att-k/q9", "decoy.jpg"},
      {"chunks/att-k/camera/camera_000009.webm", "decoy.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDb db;
    testing::TempDir elsewhere;
    const fs::path outside = elsewhere.path() / "outside";
    for (const char* decoy :
         {"decoy.jpg", "att-k/camera/camera_000000.webm", "chunks/att-k/camera/camera_000000.webm", "att-k/q3"}) {
      fs::create_directories((outside / decoy).parent_path());
      std::ofstream(outside / decoy) << "not the student's: " << decoy;
    }
    const auto outside_before = exam::files_below(outside);
    exam::put(db);
    const auto rows = exam::rows(db);
    fs::create_directories((db.dir / c.link).parent_path());
    fs::create_symlink(outside / c.target, db.dir / c.link);

    sign_out()(db);
    sign_in("u2")(db);
    sign_out()(db);
    sign_in("u1")(db);
    EXPECT_EQ(exam::files_below(outside), outside_before);
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  }
}

// A pipe at a piece's name holds nothing of the student's: it is not left where the next student's reads reach it,
// but goes with its folder, and every row and every file of the exam comes back.
TEST(KeptWork, APipeThatCannotBeSetAsideGoesWithItsFolder) {
  TempDb db;
  exam::put(db);
  const std::string pipe = "chunks/att-k/camera/camera_000001.webm";
  testing::plant(testing::Special::Pipe, db.dir / pipe);
  ASSERT_TRUE(recordings::insert_video_chunk(*db.db, exam::kAttempt, 7, 1, (db.dir / pipe).string(), 5, "camera", {}));
  const auto rows = exam::rows(db);
  auto is_there = [&] { return fs::symlink_status(db.dir / pipe).type() != fs::file_type::not_found; };

  base::LogCapture log;
  sign_out()(db);
  EXPECT_FALSE(is_there());
  EXPECT_THAT(log.lines(), Contains("[Auth] keep " + pipe + ": not a regular file; nothing of the student's, it goes"));
  sign_in("u2")(db);
  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_FALSE(is_there());
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
}

TEST(KeptWork, AFileWhoseReturnFailedStaysKeptWithItsRowThroughTheNextSignOut) {
  TempDb db;
  testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "decoy") << "not the student's";
  exam::put(db);
  const auto rows = exam::rows(db);
  sign_out()(db);
  // A link planted at the camera piece's name: the return cannot write it, and the next sign-out finds
  // the link there, which it cannot read.
  fs::create_directories((db.dir / exam::kCamera).parent_path());
  fs::create_symlink(elsewhere.path() / "decoy", db.dir / exam::kCamera);
  base::LogCapture log;
  sign_in("u1")(db);
  EXPECT_THAT(log.lines(), Contains(::testing::HasSubstr(std::string("bring back ") + exam::kCamera)));
  // The piece's row comes back only with its file; the screen piece, written, is back with its own.
  EXPECT_EQ(db.scalar("SELECT group_concat(chunk_type) FROM video_chunks"), "screen");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work WHERE source_table = 'video_chunks'"), "1");
  EXPECT_THAT(log.lines(), Contains("[Auth] bring back video_chunks of att-k: its file stays kept; it stays kept"));
  EXPECT_EQ(base::read_file(db.dir / exam::kScreen).value_or("<none>"), exam::file_bytes().at(exam::kScreen));
  sign_out()(db);
  fs::remove(db.dir / exam::kCamera);
  sign_in("u1")(db);
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  EXPECT_EQ(db.scalar("SELECT (SELECT count(*) FROM kept_work) + (SELECT count(*) FROM kept_files)"), "0");
}

// A row that cannot come back stays kept and is logged; one whose key a row written after it took (a late
// write of its student's, while nobody was signed in) is the older copy, and goes.
TEST(KeptWork, ARowThatCannotComeBackIsLoggedAndStaysKeptUnlessANewerCopyTookItsPlace) {
  struct Case {
    const char* what;
    const char* before_return;  // SQL run while nobody is signed in
    const char* stays;          // the table of the row still kept, if any
    const char* log;
  };
  const Case cases[] = {
      {"its key is taken", "INSERT INTO attempts (id, data) VALUES ('att-k', '{\"status\":\"submitted\"}')", nullptr,
       "[Auth] bring back attempts of att-k: a newer copy was written since it was kept; the kept one goes"},
      {"it lacks a column that cannot be null",
       "UPDATE kept_work SET row_json = json_remove(row_json, '$.data') WHERE source_table = 'answers' AND "
       "json_extract(row_json, '$.question_id') = 'q2'",
       "answers", "[Auth] bring back answers of att-k: NOT NULL constraint failed: answers.data; it stays kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDb db;
    exam::put(db);
    sign_out()(db);
    db.exec(c.before_return);
    base::LogCapture log;
    sign_in("u1")(db);
    EXPECT_EQ(db.rows("SELECT source_table FROM kept_work"),
              c.stays ? std::vector<std::string>{c.stays} : std::vector<std::string>{});
    EXPECT_THAT(log.lines(), Contains(c.log));
    if (!c.stays) {
      EXPECT_EQ(db.scalar("SELECT json_extract(data, '$.status') FROM attempts"), "submitted");
    }
    // The others came back, files and all.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM answers"), c.stays && std::string(c.stays) == "answers" ? "1" : "2");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM video_chunks"), "2");
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  }
}

// A row kept more than once comes back as its newest copy, and the older copies go: nothing piles up to be
// tried again at every sign-in. An answer saved after the sign-out was kept at the next student's sign-in,
// after the copy the sign-out kept; two attempts of one assessment keep the assessment twice.
TEST(KeptWork, ARowKeptTwiceComesBackAsItsNewestCopy) {
  TempDb db;
  exam::put(db);
  db.exec(R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-2', 'asm', '{"status":"in_progress"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-2', '{"text":"second"}', 7);
)SQL");
  sign_out()(db);
  db.exec(R"SQL(
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q2', 'att-k', '{"text":"saved late"}', 12);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att-k', 'answer', '{"q":"q2"}', 12);
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-k', 'asm', '{"status":"in_progress","elapsed_time":90000}');
INSERT INTO assessments (id, data) VALUES ('asm', '{"title":"Midterm (revised)"}');
)SQL");
  sign_in("u2")(db);
  sign_out()(db);
  base::LogCapture log;
  sign_in("u1")(db);
  EXPECT_EQ(db.rows("SELECT question_id || ' ' || data FROM answers WHERE attempt_id = 'att-k' ORDER BY question_id"),
            (std::vector<std::string>{R"(q1 {"text":"mitochondria"})", R"(q2 {"text":"saved late"})"}));
  EXPECT_EQ(db.rows("SELECT json_extract(data, '$.title') FROM assessments"),
            std::vector<std::string>{"Midterm (revised)"});
  EXPECT_EQ(
      db.rows("SELECT id || ' ' || coalesce(json_extract(data, '$.elapsed_time'), '-') FROM attempts ORDER BY id"),
      (std::vector<std::string>{"att-2 -", "att-k 90000"}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_work"), "0");
  EXPECT_THAT(log.lines(), Contains("[Auth] Brought back 2 attempt(s) with unsent work"));
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("stays kept"))));
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
}

TEST(KeptWork, AFileStaysKeptWhileTheRowThatNamesItDoes) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  sign_out()(db);
  // The camera piece's row lacks a column that cannot be null, so it cannot come back.
  const std::string camera_row = "source_table = 'video_chunks' AND json_extract(row_json, '$.chunk_type') = 'camera'";
  db.exec("UPDATE kept_work SET row_json = json_remove(row_json, '$.chunk_type') WHERE " + camera_row);
  sign_in("u1")(db);
  EXPECT_EQ(db.rows("SELECT source_table FROM kept_work"), std::vector<std::string>{"video_chunks"});
  // The piece stays kept with its row rather than lying where no row names it, for the start-up's sweep
  // to remove.
  EXPECT_FALSE(fs::exists(fs::symlink_status(db.dir / exam::kCamera)));
  ASSERT_TRUE(recordings::remove_unregistered_chunk_files(*db.db));

  // Once the row can come back, the piece comes back with it.
  db.exec(
      "UPDATE kept_work SET row_json = json_set(row_json, '$.chunk_type', 'camera') WHERE source_table = "
      "'video_chunks'");
  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
}

TEST(KeptWork, WorkInFlightAtTheSignOutIsFreeToGoAtTheReturn) {
  TempDb db;
  exam::put(db);
  // A queue item being sent, and a piece whose file looked gone to an upload running at that moment.
  db.exec(
      "UPDATE sync_queue SET status = 'processing'; UPDATE video_chunks SET retry_count = 99 WHERE chunk_type = "
      "'screen'");
  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_EQ(db.rows("SELECT status FROM sync_queue"), std::vector<std::string>{"pending"});
  EXPECT_EQ(db.rows("SELECT chunk_type || ' ' || retry_count FROM video_chunks ORDER BY id"),
            (std::vector<std::string>{"camera 0", "screen 0"}));
}

TEST(KeptWork, AnEarlierInstallsPlainKeptFilesAreTakenIn) {
  TempDb db;
  // The earlier design kept the second student's attempt as rows in the database and plain files below
  // `kept_work`.
  exam::put(db, "u2");
  const auto rows = exam::rows(db);
  {
    auto conn = db.db->writer();
    ASSERT_TRUE(set_aside(**conn, "u2", {exam::kAttempt}));
  }
  for (auto table : user_scope::kPerUserTables) db.exec("DELETE FROM " + std::string(table));
  for (const char* place : {"chunks/att-k", "attachments/att-k", "baseline_photos/att-k.jpg"}) {
    fs::create_directories((db.dir / kKeptFolder / place).parent_path());
    fs::rename(db.dir / place, db.dir / kKeptFolder / place);
  }
  // It also left a piece of the signed-in student there, its row still in place and marked lost, and a
  // folder that no row names at all.
  db.exec(
      "INSERT INTO data_cache (cache_key, data) VALUES ('__current_user_id__', 'u1');"
      "INSERT INTO attempts (id, data) VALUES ('att-m', '{\"status\":\"in_progress\"}')");
  const fs::path lost = db.dir / "chunks/att-m/camera/camera_000000.webm";
  ASSERT_TRUE(recordings::insert_video_chunk(*db.db, "att-m", 1, 0, lost.string(), 4, "camera", {}));
  db.exec("UPDATE video_chunks SET retry_count = 99");
  const std::string piece = "\x1a\x45\xdf\xa3 the signed-in student's piece";
  for (const char* place : {"chunks/att-m/camera/camera_000000.webm", "chunks/att-z/screen/screen-000000.mp4"}) {
    fs::create_directories((db.dir / kKeptFolder / place).parent_path());
    std::ofstream(db.dir / kKeptFolder / place) << piece;
  }

  // The second student signs in: the first's piece is kept for it, and nothing of it stays readable.
  sign_in("u2")(db);
  EXPECT_FALSE(fs::exists(fs::symlink_status(db.dir / kKeptFolder)));
  for (const auto& [path, bytes] : exam::files_below(db.dir.path())) {
    SCOPED_TRACE(path);
    EXPECT_EQ(bytes.find(piece), std::string::npos);
  }
  sign_out()(db);
  sign_in("u1")(db);
  EXPECT_EQ(base::read_file(lost).value_or("<none>"), piece);
  EXPECT_EQ(db.scalar("SELECT retry_count FROM video_chunks WHERE attempt_id = 'att-m'"), "0");
  sign_out()(db);
  sign_in("u2")(db);
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(student_files(db.dir.path()), exam::file_bytes());
}

// Whatever stands where the kept folder belongs (a file, a link to a folder elsewhere, a folder the program
// may not write) is moved out of the way: the sign-out keeps the work, another student signs in over it, and
// the work comes back to its student.
TEST(KeptWork, AnUnusableKeptFolderLocksNobodyOut) {
  testing::TempDir elsewhere;
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& kept) { std::ofstream(kept) << "not a folder"; },
      [&](const fs::path& kept) { fs::create_directory_symlink(elsewhere.path(), kept); },
      [](const fs::path& kept) {
        fs::create_directory(kept);
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);
      },
  };
  for (std::size_t n = 0; n < std::size(plants); ++n) {
    SCOPED_TRACE(n);
    // The program's own account may write any folder when it is the administrator's.
    if (n == 2 && ::geteuid() == 0) continue;
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    plants[n](db.dir.path() / store::kFolder);
    sign_out()(db);
    sign_in("u2")(db);
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "something was written through the link";
    sign_out()(db);
    sign_in("u1")(db);
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(student_files(db.dir.path()), exam::file_bytes());
  }
}

}  // namespace
}  // namespace ovaro::db::kept::work
