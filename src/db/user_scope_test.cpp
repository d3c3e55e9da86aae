#include "db/user_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/base64.h"
#include "base/log.h"
#include "db/attachments.h"
#include "db/kept/room_reserve.h"
#include "db/recordings.h"
#include "testing/temp_db.h"
#include "testing/undeletable.h"

namespace ovaro::db::user_scope {
namespace {

using testing::TempDb;

// One row in every table of the schema, all of it received by the service (nothing is kept for later).
constexpr const char* kOneRowEach = R"SQL(
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q', 'a', '{}', 1);
INSERT INTO attempts (id, assessment_id, data) VALUES ('a', 's', '{}');
INSERT INTO submissions (attempt_id, submission_number, submitted_at) VALUES ('a', 1, 1);
INSERT INTO flags (attempt_id, question_id) VALUES ('a', 'q');
INSERT INTO activity_events (attempt_id, event_type, timestamp) VALUES ('a', 'blur', 1);
INSERT INTO permission_states (attempt_id, state) VALUES ('a', '{}');
INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded)
  VALUES ('q', 'a', 'p', 'h', '{}', 1);
INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, uploaded)
  VALUES ('a', 1, 0, 'p', 1, 'screen', 1, 1);
INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, size, created_at, uploaded) VALUES ('a', 1, 0, 1, 1, 1);
INSERT INTO recording_sessions (attempt_id, session_type, status, started_at) VALUES ('a', 'screen', 'active', 1);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('a', 'answer', '{}', 1, 'completed');
INSERT INTO assessments (id, data) VALUES ('s', '{}');
INSERT INTO manifest_tokens (attempt_id, type, manifest_id) VALUES ('a', 'screen', 'm');
INSERT INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac)
  VALUES ('a', 0, 1, '[]', '[]', 'h', '');
INSERT INTO baseline_photos (attempt_id, file_path, calibration_json, photo_size, timestamp) VALUES ('a', 'p', '{}', 1, 1);
INSERT INTO kept_assets (asset_key, answer, kept_at) VALUES ('rich-text/k.png', '{}', 1);
INSERT INTO data_cache (cache_key, data) VALUES ('grades', '[]');
INSERT INTO notification_log (entity_id, event_type, last_fired_at) VALUES ('s', 'assessment.new', 1);
INSERT INTO device_profile (id, data, profiled_at) VALUES (1, '{}', 1);
)SQL";

// Rows per table, "table=n" joined by spaces, in the wipe order followed by the two kept tables.
std::string row_counts(TempDb& db) {
  std::string out;
  auto add = [&](std::string_view table) {
    if (!out.empty()) out += ' ';
    out += std::string(table) + "=" + db.scalar("SELECT count(*) FROM " + std::string(table));
  };
  for (auto table : kPerUserTables) add(table);
  add("notification_log");
  add("device_profile");
  return out;
}

std::string counts_with(int per_user_rows, int data_cache_rows) {
  std::string out;
  for (auto table : kPerUserTables) {
    out += std::string(table) + "=" + std::to_string(table == "data_cache" ? data_cache_rows : per_user_rows) + " ";
  }
  return out + "notification_log=1 device_profile=1";
}

std::optional<std::string> marker(TempDb& db) {
  auto data = db.scalar("SELECT data FROM data_cache WHERE cache_key = '__current_user_id__'");
  if (data == "<no row>") return std::nullopt;
  return data;
}

void set_marker(TempDb& db, const std::string& user) {
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', '" + user + "', 5)");
}

TEST(UserScope, SwitchWipesOnlyWhenAnotherAccountHeldTheData) {
  struct Case {
    std::optional<std::string> before;
    std::string account;
    bool wiped;
    std::optional<std::string> after;
    const char* log;  // the line on standard error, if any
  };
  const Case cases[] = {
      {std::nullopt, "u2", false, "u2", nullptr},
      {std::nullopt, " \t ", false, std::nullopt, nullptr},
      {"u1", " u1\n", false, "u1", nullptr},
      {"u1", "u2", true, "u2",
       "[Auth] Account switch detected — wiped per-user SQLite data (was Some(\"u1\"), now u2)"},
      {"u1", "U1", true, "U1",
       "[Auth] Account switch detected — wiped per-user SQLite data (was Some(\"u1\"), now U1)"},
      {"q\"\\", " u2 ", true, "u2",
       "[Auth] Account switch detected — wiped per-user SQLite data (was Some(\"q\\\"\\\\\"), now u2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<none>") + " -> " + c.account);
    TempDb db;
    db.exec(kOneRowEach);
    if (c.before) set_marker(db, *c.before);
    base::LogCapture log;
    auto switched = db_switch_user_if_changed(*db.db, c.account);
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(*switched, c.wiped);
    EXPECT_EQ(marker(db), c.after);
    // After a wipe the marker is the only row of the data cache.
    EXPECT_EQ(row_counts(db), c.wiped ? counts_with(0, 1) : counts_with(1, 1 + (c.after ? 1 : 0)));
    EXPECT_EQ(log.lines(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
  }
}

TEST(UserScope, SameAccountKeepsItsMarkerUntouched) {
  TempDb db;
  set_marker(db, "u1");
  ASSERT_EQ(db_switch_user_if_changed(*db.db, "u1"), false);
  EXPECT_EQ(db.scalar("SELECT updated_at FROM data_cache WHERE cache_key = '__current_user_id__'"), "5");
}

TEST(UserScope, WipeEmptiesTheStudentsTablesAndLeavesTheirMarkerSignedOut) {
  TempDb db;
  db.exec(kOneRowEach);
  set_marker(db, "u1");
  base::LogCapture log;
  ASSERT_TRUE(db_wipe_per_user(*db.db));
  EXPECT_EQ(row_counts(db), counts_with(0, 2));
  EXPECT_EQ(marker(db), "u1");
  EXPECT_EQ(db.scalar("SELECT data FROM data_cache WHERE cache_key = '__signed_out__'"), "1");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[Auth] Logout — wiped per-user SQLite data"});
  // With nobody named, nobody signed out: the next sign-in finds nobody before it.
  TempDb fresh;
  ASSERT_TRUE(db_wipe_per_user(*fresh.db));
  EXPECT_EQ(marker(fresh), std::nullopt);
  EXPECT_EQ(db_switch_user_if_changed(*fresh.db, "u2"), false);
  EXPECT_EQ(marker(fresh), "u2");
}

// What is written while nobody is signed in (a page's late save, a recorder's last piece) belongs to whoever
// signed out last: their own sign-in keeps it, another student's never sees it, and the unsent work among it
// comes back to its student. Before the very first sign-in there is nobody, and the first sign-in keeps it.
TEST(UserScope, RowsWrittenWhileNobodyIsSignedInAreTheLastStudents) {
  constexpr const char* kLateWrites = R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('late', 's', '{"status":"in_progress"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q', 'late', '{"text":"written late"}', 9);
INSERT INTO data_cache (cache_key, data) VALUES ('student_profile', '{"name":"Ada"}');
)SQL";
  auto live = [](TempDb& db) {
    return db.scalar("SELECT count(*) FROM answers WHERE attempt_id = 'late'") + " " +
           db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = 'student_profile'");
  };
  struct Case {
    const char* name;
    bool signed_in_before;  // u1 signed in and out before the late writes
    const char* next;       // who signs in next
    const char* live_after;
  };
  const Case cases[] = {
      {"the same student again", true, "u1", "1 1"},
      {"another student", true, "u2", "0 0"},
      {"the very first sign-in", false, "u2", "1 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    if (c.signed_in_before) {
      ASSERT_EQ(db_switch_user_if_changed(*db.db, "u1"), false);
      ASSERT_TRUE(db_wipe_per_user(*db.db));
    }
    db.exec(kLateWrites);
    // A start in between brings nothing back and takes nothing away.
    ASSERT_TRUE(recover_after_stop(*db.db));
    EXPECT_EQ(live(db), "1 1");
    ASSERT_TRUE(db_switch_user_if_changed(*db.db, c.next));
    EXPECT_EQ(live(db), c.live_after);
    EXPECT_EQ(marker(db), c.next);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = '__signed_out__'"), "0");
  }
  // The late answer waits for its own student and comes back at their next sign-in, the cached page data not.
  TempDb db;
  ASSERT_EQ(db_switch_user_if_changed(*db.db, "u1"), false);
  ASSERT_TRUE(db_wipe_per_user(*db.db));
  db.exec(kLateWrites);
  ASSERT_EQ(db_switch_user_if_changed(*db.db, "u2"), true);
  ASSERT_TRUE(db_wipe_per_user(*db.db));
  ASSERT_TRUE(recover_after_stop(*db.db));
  EXPECT_EQ(live(db), "0 0") << "nothing comes back to a computer where its student is signed out";
  ASSERT_EQ(db_switch_user_if_changed(*db.db, "u1"), true);
  EXPECT_EQ(db.scalar("SELECT data FROM answers WHERE attempt_id = 'late'"), R"({"text":"written late"})");
  EXPECT_EQ(live(db), "1 0");
}

void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << bytes;
}

// A student's files in every per-user folder, one of them without a row, and the files of the machine
// beside them; `outside` is a folder a link in the data directory points to.
void put_student_files(const std::filesystem::path& data, const std::filesystem::path& outside) {
  namespace fs = std::filesystem;
  for (const char* file :
       {"attachments/a/q", "baseline_photos/a.jpg", "chunks/a/camera/camera_000000.webm",
        "chunks/a/screen/unregistered.mp4", "test_recordings/screen_0000.mp4", "settings/kept.json"}) {
    put_file(data / file, "student bytes");
  }
  fs::create_directories(outside);
  std::ofstream(outside / "not-ours") << "x";
  // A link where a folder of pieces of one attempt would be: the wipe takes the link, not what it names.
  fs::create_directory_symlink(outside, data / "chunks" / "b");
}

// What is left below the data directory, as relative paths, the database's own files left out.
std::vector<std::string> files_left(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    auto name = entry.path().lexically_relative(data).string();
    if (!name.starts_with("ovaro.db") && name != kept::room_reserve::kFile) left.push_back(name);
  }
  std::ranges::sort(left);
  return left;
}

TEST(UserScope, TheStudentsFilesGoWithTheirRows) {
  namespace fs = std::filesystem;
  const std::vector<std::string> untouched = {"attachments",
                                              "attachments/a",
                                              "attachments/a/q",
                                              "baseline_photos",
                                              "baseline_photos/a.jpg",
                                              "chunks",
                                              "chunks/a",
                                              "chunks/a/camera",
                                              "chunks/a/camera/camera_000000.webm",
                                              "chunks/a/screen",
                                              "chunks/a/screen/unregistered.mp4",
                                              "chunks/b",
                                              "settings",
                                              "settings/kept.json",
                                              "test_recordings",
                                              "test_recordings/screen_0000.mp4"};
  const std::vector<std::string> wiped = {"settings", "settings/kept.json"};
  struct Case {
    const char* label;
    std::optional<std::string> before;
    std::function<Status(DbState&)> call;
    std::vector<std::string> left;
  };
  const auto switch_to = [](std::string account) {
    return [account](DbState& d) -> Status {
      auto switched = db_switch_user_if_changed(d, account);
      if (!switched) return fail(switched.error());
      return {};
    };
  };
  const Case cases[] = {
      {"sign-out", "u1", [](DbState& d) { return db_wipe_per_user(d); }, wiped},
      {"another account signs in", "u1", switch_to("u2"), wiped},
      {"the same account signs in again", "u1", switch_to("u1"), untouched},
      {"the first sign-in after a sign-out", std::nullopt, switch_to("u2"), untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDb db;
    testing::TempDir elsewhere;
    if (c.before) set_marker(db, *c.before);
    put_student_files(db.dir.path(), elsewhere.path() / "outside");
    ASSERT_TRUE(c.call(*db.db));
    EXPECT_EQ(files_left(db.dir.path()), c.left);
    EXPECT_TRUE(fs::exists(elsewhere.path() / "outside" / "not-ours"));
  }
}

// A piece of an earlier student that the program may not delete stops nobody: the folder holding it is
// moved out of every command's reach, each sign-in goes ahead, and a later start removes what was moved
// once it can.
// A write stopped half-way leaves its new file beside the old one, in plain bytes nothing reads: a start sweeps
// them from the data folder and the per-user folders at any depth, and nothing else of those names' likeness,
// nor a file of that name a row names (an attachment saved before such names were refused).
TEST(UserScope, TheFilesOfWritesCutShortAreSweptWhereverTheyAre) {
  namespace fs = std::filesystem;
  TempDb db;
  const fs::path data = db.dir.path();
  const std::vector<std::string> cut = {".0123456789ab.part", "chunks/a/camera/.00ff00ff00ff.part",
                                        "attachments/a/.abcdefabcdef.part", "baseline_photos/.0a0b0c0d0e0f.part"};
  const std::vector<std::string> other = {"chunks/a/camera/camera_000000.webm", "attachments/a/notes.part",
                                          "chunks/a/.0123456789AB.part",        "chunks/a/.0123456789ab.partial",
                                          "settings/.0123456789ab.part",        "attachments/a/.0a0a0a0a0a0a.part"};
  for (const auto& name : cut) put_file(data / name, "answer typed before the stop");
  for (const auto& name : other) put_file(data / name, "kept");
  db.exec(
      "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded) VALUES "
      "('.0a0a0a0a0a0a.part', 'a', '" +
      (data / "attachments/a/.0a0a0a0a0a0a.part").string() + "', 'h', '{}', 0)");
  ASSERT_TRUE(recover_after_stop(*db.db));
  for (const auto& name : cut) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : other) EXPECT_TRUE(fs::exists(data / name)) << name;
}

// A question id is an attachment's file name: whatever id the page gives, the attachment is either refused at
// once or read back after every start, never accepted and then swept away as a write cut short.
TEST(UserScope, NoSavedAttachmentIsTakenForAWriteCutShort) {
  const struct {
    const char* question;
    bool refused;
  } cases[] = {
      {".0123456789ab.part", true},  {".ffffffffffff.part", true}, {".0123456789ab.partial", false},
      {".0123456789AB.part", false}, {".hidden", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    TempDb db;
    auto saved = attachments::save_attachment(*db.db, c.question, "A", base::base64_encode("essay"), "h", "{}");
    if (c.refused) {
      EXPECT_EQ(testing::error_of(saved), "invalid id: questionId");
      EXPECT_EQ(db.scalar("SELECT count(*) FROM attachments"), "0");
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    for (int start = 0; start < 2; ++start) ASSERT_TRUE(recover_after_stop(*db.db));
    auto read = attachments::get_attachment(*db.db, c.question, "A");
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    EXPECT_EQ((**read)["fileBase64"], base::base64_encode("essay"));
  }
}

// A start with nobody signed in for sure keeps the work of the student the database still names (their
// sign-in stopped before the keychain took it), so that nothing of theirs lies plain; one whose keychain could
// not be read leaves it live, since their session may still be there.
TEST(UserScope, AStartWithNobodySignedInKeepsTheWorkOfTheStudentTheDatabaseStillNames) {
  for (const auto nobody : {NobodySignedIn::Known, NobodySignedIn::Unknown}) {
    const bool known = nobody == NobodySignedIn::Known;
    SCOPED_TRACE(known ? "nobody for sure" : "a keychain that could not be read");
    TempDb db;
    ASSERT_TRUE(db_switch_user_if_changed(*db.db, "u1"));
    db.exec(
        "INSERT INTO attempts (id, assessment_id, data) VALUES ('att', 'asm', '{\"status\":\"in_progress\"}');"
        "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att', 'answer', '{}', 1);");
    ASSERT_TRUE(recover_after_stop(*db.db, {}, nobody));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), known ? "0" : "1");
    ASSERT_TRUE(db_switch_user_if_changed(*db.db, "u1"));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_queue"), "1");
  }
}

TEST(UserScope, AFolderThatCannotBeRemovedIsMovedAsideAndEverySignInGoesAhead) {
  TempDb db;
  db.exec(kOneRowEach);
  set_marker(db, "u1");
  const std::string piece = "chunks/a/camera/camera_000000.webm";
  std::filesystem::create_directories((db.dir / piece).parent_path());
  std::ofstream(db.dir / piece) << "u1's camera";
  testing::Undeletable undeletable(db.dir.path(), db.dir / piece);
  if (!undeletable.held()) GTEST_SKIP() << "nothing here stops this process deleting a file";

  base::LogCapture log;
  ASSERT_TRUE(db_wipe_per_user(*db.db));
  const std::vector<std::string> students = {"u2", "u3"};
  for (const auto& student : students) {
    SCOPED_TRACE(student);
    auto switched = db_switch_user_if_changed(*db.db, student);
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_FALSE(recordings::read_chunk_blob(*db.db, piece));
    EXPECT_FALSE(std::filesystem::exists(db.dir / "chunks" / "a"));
    ASSERT_TRUE(db_wipe_per_user(*db.db));
  }
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const std::string& line) {
    return line.starts_with("[Auth] Moved chunks aside to moved_aside.");
  }));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = '__per_user_files_to_remove__'"), "0");

  undeletable.lift();
  ASSERT_TRUE(recover_after_stop(*db.db));
  for (const auto& entry : std::filesystem::directory_iterator(db.dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("moved_aside.")) << entry.path();
}

TEST(UserScope, FailuresChangeNothing) {
  using Call = std::function<Result<bool>(DbState&)>;
  const Call wipe = [](DbState& d) -> Result<bool> {
    auto done = db_wipe_per_user(d);
    if (!done) return fail(done.error());
    return true;
  };
  const Call switch_to_u2 = [](DbState& d) { return db_switch_user_if_changed(d, "u2"); };
  struct Case {
    const char* label;
    const char* breakage;  // SQL run before the call
    const Call* call;
    const char* error;
  };
  const Case cases[] = {
      {"wipe: a table is missing", "DROP TABLE manifest_tokens", &wipe,
       "wipe manifest_tokens: no such table: manifest_tokens"},
      {"switch: a table is missing", "DROP TABLE manifest_tokens", &switch_to_u2,
       "wipe manifest_tokens: no such table: manifest_tokens"},
      {"wipe: a transaction is already open", "BEGIN", &wipe,
       "begin wipe tx: Safety level may not be changed inside a transaction"},
      {"switch: a transaction is already open", "BEGIN", &switch_to_u2,
       "begin user-switch tx: Safety level may not be changed inside a transaction"},
      {"switch: the marker cannot be written",
       "CREATE TRIGGER refuse BEFORE INSERT ON data_cache BEGIN SELECT RAISE(ABORT, 'refused'); END", &switch_to_u2,
       "stamp current user: refused"},
      // An unreadable marker is not "nobody signed in before": the call stops before wiping or stamping.
      {"switch: the marker cannot be read",
       "UPDATE data_cache SET data = X'7531' WHERE cache_key = '__current_user_id__'", &switch_to_u2,
       "read current user: data_cache.data is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDb db;
    db.exec(kOneRowEach);
    set_marker(db, "u1");
    db.exec(c.breakage);
    const std::string kept = "SELECT (SELECT count(*) FROM answers) || ' ' || (SELECT count(*) FROM data_cache)";
    auto before = db.scalar(kept);
    const auto piece = db.dir / "chunks" / "a" / "camera_000000.webm";
    std::filesystem::create_directories(piece.parent_path());
    std::ofstream(piece) << "piece";
    base::LogCapture log;
    auto result = (*c.call)(*db.db);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    if (std::string(c.breakage) == "BEGIN") db.exec("ROLLBACK");
    EXPECT_EQ(db.scalar(kept), before);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM assessments"), "1");
    // Rows that stay keep their files.
    EXPECT_TRUE(std::filesystem::exists(piece));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(UserScope, MarkerTableGoneRejectsTheSignIn) {
  TempDb db;
  db.exec(kOneRowEach);
  db.exec("DROP TABLE data_cache");
  auto switched = db_switch_user_if_changed(*db.db, "u2");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "read current user: no such table: data_cache");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM answers"), "1");
}

TEST(UserScope, PoisonedWriter) {
  TempDb db;
  db.poison_writer();
  EXPECT_EQ(db_wipe_per_user(*db.db).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(db_switch_user_if_changed(*db.db, "u2").error(), "poisoned lock: another task failed inside");
  // A blank id never reaches the lock.
  EXPECT_EQ(db_switch_user_if_changed(*db.db, " "), false);
}

}  // namespace
}  // namespace ovaro::db::user_scope
