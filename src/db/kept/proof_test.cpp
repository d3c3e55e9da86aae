// Kept work that only a proof loses: a kept folder that cannot be read for a moment, or an empty folder in its place,
// keeps every file for the next sign-in, and the student is told why; a return cut short is put right only on proof;
// a kept folder the program cannot write keeps the copies in it; a copy proved damaged is settled as lost and told,
// and stops nobody's change. Before, each of these forgot the student's files for good, or refused every change of
// student until mended by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "db/kept/store.h"
#include "db/kept/unsent_work.h"
#include "db/user_scope.h"
#include "testing/change_of_student.h"
#include "testing/full_disk.h"
#include "testing/kept_exam.h"
#include "testing/special_files.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::db::kept::store {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TempDb;

using testing::change_of_student::sign_in;
using testing::change_of_student::sign_out;

// A change of student stopped dead at the step named, as a power cut or a kill stops it: nothing after it runs, and
// the program starts again on the same data folder.
struct Stopped {};
void stop_at(TempDb& db, const std::string& at, const std::function<void(const files::StepHook&)>& change) {
  EXPECT_THROW(change([at](std::string_view step) {
                 if (step == at) throw Stopped{};
               }),
               Stopped);
  db.db.reset();
  auto opened = DbState::init(db.dir.path(), Key{});
  ASSERT_TRUE(opened) << opened.error();
  db.db = std::move(*opened);
}

// What the signed-in student's unsent work says of the exam's attempt: files still kept and why, pieces and files
// lost.
struct Told {
  std::int64_t kept = 0;
  std::string because;
  std::int64_t lost_pieces = 0;
  std::int64_t lost_files = 0;
  bool operator==(const Told&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Told& told) {
  return out << "kept " << told.kept << " (" << told.because << "), lost pieces " << told.lost_pieces << ", files "
             << told.lost_files;
}
Told told(TempDb& db) {
  auto listed = unsent_work::list_unsent_attempts(*db.db);
  if (!listed) return {0, listed.error(), 0, 0};
  for (const auto& attempt : *listed) {
    if (attempt.attempt_id == exam::kAttempt)
      return {attempt.kept_files, attempt.kept_because, attempt.lost_pieces, attempt.lost_files};
  }
  return {0, "", 0, 0};
}

// The kept copy of the file at `place`, by its row.
fs::path copy_of(TempDb& db, const std::string& place) {
  return db.dir.path() / db.scalar("SELECT folder FROM kept_sealed_files WHERE file_path = '" + place + "'") /
         db.scalar("SELECT sealed_name FROM kept_sealed_files WHERE file_path = '" + place + "'");
}

const fs::path kKept(kFolder);

// A fault of the kept folder for as long as the object lives, put right as it goes.
using Fault = std::function<std::function<void()>(const fs::path& data)>;

TEST(KeptProof, AKeptFolderThatCannotBeReadForAMomentLosesNoFile) {
  const std::pair<const char*, Fault> faults[] = {
      {"the kept folder cannot be entered",
       [](const fs::path& data) {
         auto folder = std::make_shared<testing::UnreadableFolder>(data / kKept);
         return [folder]() mutable { folder.reset(); };
       }},
      {"an empty folder stands in the kept folder's place",
       [](const fs::path& data) {
         fs::rename(data / kKept, data / "hidden");
         fs::create_directory(data / kKept);
         return [data] {
           fs::remove(data / kKept);
           fs::rename(data / "hidden", data / kKept);
         };
       }},
  };
  for (const auto& [what, fault] : faults) {
    SCOPED_TRACE(what);
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    sign_out(db);
    {
      auto clear = fault(db.dir.path());
      base::LogCapture log;
      sign_in(db, "u1");
      clear();
      EXPECT_THAT(log.lines(),
                  Contains(AllOf(HasSubstr("bring back " + std::string(exam::kCamera)), HasSubstr("; it stays kept"))));
    }
    // Nothing came back, nothing is forgotten, and the student is told the files stay kept and why.
    EXPECT_EQ(exam::exam_files(db.dir.path()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), std::to_string(exam::file_bytes().size()));
    EXPECT_EQ(told(db), (Told{static_cast<std::int64_t>(exam::file_bytes().size()), "unreadable", 0, 0}));

    // The fault gone, the next sign-in brings every file back byte for byte.
    sign_out(db);
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
    EXPECT_EQ(told(db), (Told{0, "", 0, 0}));
  }
}

// A return stopped before its commit, every file written back and its kept copy removed: a start while the kept
// folder cannot be entered proves nothing, and another student signs in all the same; once the folder can be
// entered again, its student gets every file back.
TEST(KeptProof, AReturnCutShortIsPutRightOnlyOnProof) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  sign_out(db);
  stop_at(db, "commit return tx",
          [&](const auto& hook) { (void)user_scope::db_switch_user_if_changed(*db.db, "u1", hook); });
  ASSERT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files WHERE state = 'returning'"),
            std::to_string(exam::file_bytes().size()));
  {
    testing::UnreadableFolder kept(db.dir / kKept);
    auto started = user_scope::recover_after_stop(*db.db);
    EXPECT_TRUE(started) << started.error();
    sign_in(db, "u2");
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), std::to_string(exam::file_bytes().size()));
  sign_out(db);
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
}

void flip_a_byte(const fs::path& copy) {
  auto bytes = base::read_file(copy).value_or("");
  bytes[bytes.size() / 2] ^= 1;
  ASSERT_TRUE(base::write_file(copy, bytes));
}

// A sign-out stopped once a file's copy was whole and its live file gone, the copy then damaged (a disk that lost
// its last write, a bad block): the file is settled as lost, logged and told, and no change of student is refused
// for it, the other student's sign-in and sign-out nor its own student's return.
TEST(KeptProof, ADamagedCopyIsSettledAsLostAndStopsNoChange) {
  struct Case {
    const char* what;
    const char* place;
    std::function<void(const fs::path& copy)> harm;
    Told told;
  };
  const Case cases[] = {
      {"a byte of the piece's copy changed", exam::kCamera, flip_a_byte, {0, "", 1, 0}},
      {"the piece's copy cut short",
       exam::kCamera,
       [](const fs::path& copy) { fs::resize_file(copy, 100); },
       {0, "", 1, 0}},
      {"a pipe in place of the piece's copy",
       exam::kCamera,
       [](const fs::path& copy) {
         fs::remove(copy);
         testing::plant(testing::Special::Pipe, copy);
       },
       {0, "", 1, 0}},
      {"a folder in place of the piece's copy",
       exam::kCamera,
       [](const fs::path& copy) {
         fs::remove(copy);
         fs::create_directory(copy);
       },
       {0, "", 1, 0}},
      {"a byte of the photo's copy changed", exam::kPhoto, flip_a_byte, {0, "", 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    stop_at(db, "kept " + std::string(c.place),
            [&](const auto& hook) { (void)user_scope::db_wipe_per_user(*db.db, {}, hook); });
    c.harm(copy_of(db, c.place));

    base::LogCapture log;
    auto started = user_scope::recover_after_stop(*db.db);
    EXPECT_TRUE(started) << started.error();
    sign_in(db, "u2");
    EXPECT_THAT(log.lines(),
                Contains(AllOf(HasSubstr("put right kept " + std::string(c.place)), HasSubstr("; it is lost"))));
    sign_out(db);
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    auto others = exam::file_bytes();
    others.erase(c.place);
    EXPECT_EQ(exam::exam_files(db.dir.path()), others);
    EXPECT_EQ(told(db), c.told);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
  }
}

// A kept folder an earlier release moved aside with every student's copies in it, an empty one made in its place: the
// rows of the copies in it name it, it stays while they do, and its student gets every file back.
// A sealed copy missing from the program's own kept folder at its student's return (moved out for a while, as a
// sync or backup tool does) is not yet lost: its student is told it stays kept, and it comes back once it is there
// again. Only a later change of student that finds it missing still settles it as lost.
TEST(KeptProof, ACopyMissingFromTheKeptFolderIsLostOnlyWhenALaterChangeFindsItMissingStill) {
  for (const bool comes_back : {true, false}) {
    SCOPED_TRACE(comes_back ? "the copy there again before the next change" : "the copy missing still");
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    sign_out(db);
    const fs::path copy = copy_of(db, exam::kCamera);
    const fs::path away = db.dir / "away";
    fs::rename(copy, away);
    sign_in(db, "u1");
    EXPECT_EQ(told(db), (Told{1, "unreadable", 0, 0}));
    if (comes_back) fs::rename(away, copy);
    sign_out(db);
    sign_in(db, "u1");
    auto files = exam::file_bytes();
    if (!comes_back) files.erase(exam::kCamera);
    EXPECT_EQ(exam::exam_files(db.dir.path()), files);
    EXPECT_EQ(told(db), (Told{0, "", comes_back ? 0 : 1, 0}));
    if (comes_back) {
      EXPECT_EQ(exam::rows(db), rows);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
  }
}

TEST(KeptProof, AKeptFolderAnEarlierReleaseMovedAsideStaysWhileItsCopiesAreNamed) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  sign_out(db);
  const fs::path aside = db.dir / "moved_aside.kept.1797000000000";
  fs::rename(db.dir / kKept, aside);
  fs::create_directory(db.dir / kKept);
  sign_in(db, "u2");
  EXPECT_TRUE(fs::exists(aside));
  sign_out(db);
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  EXPECT_FALSE(fs::exists(aside)) << "a moved-aside folder no row names goes";
}

// The other student's own unsent work: an attempt in progress with its set-up photo.
void put_other_exam(TempDb& db) {
  db.exec(
      R"SQL(INSERT INTO attempts (id, assessment_id, data) VALUES ('att-o', 'asm-o', '{"status":"in_progress"}'))SQL");
  fs::create_directories(db.dir / "baseline_photos");
  ASSERT_TRUE(base::write_file(db.dir / "baseline_photos/att-o.jpg", exam::media("\xff\xd8\xff\xe0", 5'000, 9)));
}

// A kept folder the program cannot write when another student signs out: one of its own is mended in place, and one
// it may not mend keeps the copies it holds while new copies go to another folder; no folder with a copy a row names
// is moved aside or removed, and the first student gets every file back once the folder can be read.
TEST(KeptProof, AKeptFolderTheProgramCannotWriteKeepsItsCopies) {
  struct Case {
    const char* what;
    fs::perms mode;
    bool another_account;
  };
  const Case cases[] = {
      {"the program's own, read-only", fs::perms::owner_read | fs::perms::owner_exec, false},
      {"another account's", fs::perms::owner_all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the administrator can give a folder to another account.
    if (c.another_account && ::geteuid() != 0) continue;
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    sign_out(db);
    sign_in(db, "u2");
    put_other_exam(db);
    const fs::path kept = db.dir / kKept;
    {
      testing::UnreadableFolder unusable(kept, c.mode);
      if (c.another_account) {
        ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
      }
      sign_out(db);
      if (c.another_account) sign_in(db, "u1");
      ASSERT_EQ(::chown(kept.c_str(), ::geteuid(), ::getegid()), 0);
    }
    if (c.another_account) {
      EXPECT_EQ(exam::exam_files(db.dir.path()), (std::map<std::string, std::string>{}));
      EXPECT_EQ(told(db).kept, static_cast<std::int64_t>(exam::file_bytes().size()));
      sign_out(db);
    }
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
    sign_out(db);
    sign_in(db, "u2");
    EXPECT_EQ(base::read_file(db.dir / "baseline_photos/att-o.jpg").value_or("<none>"),
              exam::media("\xff\xd8\xff\xe0", 5'000, 9));
  }
}

}  // namespace
}  // namespace ovaro::db::kept::store

namespace ovaro::db::kept::store {
namespace {

// A return on a disk that fills, at each amount of room left for the database's files to grow: every failure says the
// disk is full (what the sign-in page reads to say to free space), whichever statement met it, a savepoint the engine
// rolled back with its transaction included; and with room again the return brings everything back.
TEST(KeptProof, AReturnOnAFullDiskIsToldAsAFullDisk) {
  for (std::int64_t room = 0; room <= std::int64_t{96} * 1024; room += std::int64_t{8} * 1024) {
    SCOPED_TRACE(room);
    testing::FullDisk disk;
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    sign_out(db);
    {
      // A small page cache spills to the log inside a transaction, as a large return does with the usual one.
      auto conn = db.db->writer();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->exec("PRAGMA cache_size = 4"));
    }
    disk.fill_up(room);
    auto full = user_scope::db_switch_user_if_changed(*db.db, "u1");
    disk.free_up();
    if (!full) {
      EXPECT_THAT(full.error(), HasSubstr("disk is full"));
    }
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  }
}

}  // namespace
}  // namespace ovaro::db::kept::store
