// Nothing of the data folder goes without a read that proves it unneeded: a refused read of the rows as the kept
// folder is swept, a kept folder an earlier release moved aside that cannot be listed for a moment, and a folder moved
// aside that still holds a file left for its student each removed every copy they held before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/file.h"
#include "db/kept/store.h"
#include "db/user_scope.h"
#include "testing/change_of_student.h"
#include "testing/kept_exam.h"
#include "testing/refused_statements.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::db::kept::store {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using testing::TempDb;

using testing::change_of_student::sign_in;
using testing::change_of_student::sign_out;

const std::size_t kExamFiles = exam::file_bytes().size();

// Each file by its place, as its size and a digest of its bytes: two states compare whole, and a difference prints
// in a line.
std::map<std::string, std::string> summed(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> sums;
  for (const auto& [place, bytes] : files)
    sums[place] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
  return sums;
}

// A read of the rows refused once as a change sweeps the kept folder (the connection opened again for the next
// statement, which then succeeds): before, the sweep took the failed read for "no row names a copy" and removed every
// copy of every student.
TEST(NothingGoesWithoutProof, ARefusedReadOfTheRowsAtASweepRemovesNoKeptCopy) {
  struct Case {
    const char* change;
    const char* committed;  // the step after which the sweep reads the rows
    std::function<void(TempDb&, const files::StepHook&)> run;
  };
  const Case cases[] = {
      {"the sign-out", "committed wipe tx", [](TempDb& db, const files::StepHook& at) { sign_out(db, at); }},
      {"another student's sign-in", "committed user-switch tx",
       [](TempDb& db, const files::StepHook& at) { sign_in(db, "u2", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    if (std::string(c.change) != "the sign-out") sign_out(db);
    std::optional<testing::RefusedStatements> refused;
    c.run(db, [&](std::string_view step) {
      if (step == c.committed) refused.emplace(1, "FROM kept_sealed_files");
    });
    ASSERT_TRUE(refused && refused->refused()) << "the sweep read no rows";
    refused.reset();
    EXPECT_EQ(exam::kept_files(db.dir.path()).size(), kExamFiles) << "copies left";

    if (std::string(c.change) != "the sign-out") sign_out(db);
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
  }
}

// An earlier release moved the kept folder aside with the copies in it, its rows still naming "kept". Another
// student's sign-in that cannot list that folder for a moment takes back nothing: before, it went on as if the folder
// held nothing, and its sweep then removed the folder no row named yet.
TEST(NothingGoesWithoutProof, AMovedAsideKeptFolderThatCannotBeListedForAMomentKeepsItsCopies) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  sign_out(db);
  const fs::path aside = db.dir.path() / "moved_aside.kept.1";
  fs::rename(db.dir.path() / kFolder, aside);
  db.exec("DELETE FROM kept_folders");

  {
    std::optional<testing::UnreadableFolder> unreadable(std::in_place, aside);
    // The listing is refused for the start of the sign-in only: its sweep finds the folder readable again.
    auto switched = user_scope::db_switch_user_if_changed(*db.db, "u2", [&](std::string_view step) {
      if (step == "commit user-switch tx") unreadable.reset();
    });
    unreadable.reset();
    if (switched) ADD_FAILURE() << "the sign-in went on without the copies it could not list";
  }
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(aside)) left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, kExamFiles) << "copies left in the folder moved aside";

  // The fault gone, the sign-in goes through, and the first student gets every file back.
  sign_in(db, "u2");
  sign_out(db);
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), exam::file_bytes());
}

// A per-user folder moved aside whose file left for its student could not be put back: the folder moved aside holds
// that file's only copy. A start puts it back to its place where it can, and removes the folder moved aside no more
// while it cannot; the next start, its place writable again, puts it back. Before, the file stayed moved aside, out of
// its student's reach, for good.
TEST(NothingGoesWithoutProof, AFileLeftForItsStudentInAFolderMovedAsideGoesBackToItsPlace) {
  const std::string place = "chunks/att-x/camera/camera_000000.webm";
  struct Case {
    const char* what;
    bool place_unwritable;  // at the first start
  };
  for (const Case& c : {Case{"its place is free", false}, Case{"its place cannot be written for a start", true}}) {
    SCOPED_TRACE(c.what);
    TempDb db;
    db.exec(
        "INSERT INTO kept_files (owner_id, attempt_id, file_path, left_in_place, kept_at) VALUES ('u1', 'att-x', "
        "'" +
        place + "', 1, 1)");
    const fs::path aside = db.dir.path() / "moved_aside.chunks.7";
    fs::create_directories((aside / "att-x/camera"));
    ASSERT_TRUE(base::write_file(aside / "att-x/camera/camera_000000.webm", "the only copy"));
    fs::create_directories(db.dir.path() / "moved_aside.attachments.8/att-y");
    ASSERT_TRUE(base::write_file(db.dir.path() / "moved_aside.attachments.8/att-y/q1", "nobody's"));
    fs::create_directories((db.dir.path() / place).parent_path());
    {
      std::optional<testing::UnreadableFolder> unwritable;
      if (c.place_unwritable)
        unwritable.emplace((db.dir.path() / place).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      auto put = user_scope::recover_after_stop(*db.db);
      ASSERT_TRUE(put) << put.error();
      EXPECT_FALSE(fs::exists(db.dir.path() / "moved_aside.attachments.8")) << "what nothing needs still goes";
      if (c.place_unwritable) {
        EXPECT_EQ(base::read_file(aside / "att-x/camera/camera_000000.webm").value_or("gone"), "the only copy");
        EXPECT_FALSE(fs::exists(db.dir.path() / place));
      }
    }
    if (c.place_unwritable) {
      auto put = user_scope::recover_after_stop(*db.db);
      ASSERT_TRUE(put) << put.error();
    }
    EXPECT_EQ(base::read_file(db.dir.path() / place).value_or("not back"), "the only copy");
    EXPECT_FALSE(fs::exists(aside)) << "nothing in it is needed any more";
  }
}

// A piece the recorder wrote after the keeping looked for the attempt's files lies in a place the keeping took every
// file from, with no copy. The change that finds it, or the next one, takes it into the keeping of its student: it
// is neither removed with its folder nor left plain, and it stops no later sign-in. Before, the next change removed
// it with the per-user folders.
TEST(NothingGoesWithoutProof, AFileTheKeepingDidNotSeeIsKeptForItsStudentAndLocksNobodyOut) {
  const std::string late = "chunks/att-k/camera/camera_000001.webm";
  const std::string late_bytes = exam::media("\x1a\x45\xdf\xa3", 5'000, 9);
  struct Case {
    const char* change;
    const char* committed;  // the step after which the recorder's piece comes
    bool sign_in;
  };
  for (const Case& c : {Case{"the sign-out", "committed wipe tx", false},
                        Case{"another student's sign-in", "committed user-switch tx", true}}) {
    SCOPED_TRACE(c.change);
    TempDb db;
    exam::put(db);
    const auto rows = exam::rows(db);
    const auto write_late = [&](std::string_view step) {
      if (step == c.committed) {
        ASSERT_TRUE(base::write_file(db.dir.path() / late, late_bytes));
      }
    };
    if (c.sign_in) {
      // Told once at most, and the next try goes through.
      if (!user_scope::db_switch_user_if_changed(*db.db, "u2", write_late)) sign_in(db, "u2");
    } else {
      sign_out(db, write_late);
      sign_in(db, "u2");
    }
    sign_out(db);
    EXPECT_EQ(summed(exam::student_files(db.dir.path())), (std::map<std::string, std::string>{})) << "left plain";
    sign_in(db, "u1");
    EXPECT_EQ(exam::rows(db), rows);
    auto expected = exam::file_bytes();
    expected[late] = late_bytes;
    auto found = exam::exam_files(db.dir.path());
    found[late] = base::read_file(db.dir.path() / late).value_or("gone");
    EXPECT_EQ(summed(found), summed(expected));
  }
}

}  // namespace
}  // namespace ovaro::db::kept::store
