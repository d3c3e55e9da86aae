// Kept work of which a part cannot be read: only that part stays behind, the rest is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/file.h"
#include "base/log.h"
#include "db/handle.h"
#include "db/kept/work.h"
#include "db/user_scope.h"
#include "testing/change_of_student.h"
#include "testing/kept_exam.h"
#include "testing/special_files.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::db::kept::work {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TempDb;

using testing::change_of_student::sign_in;
using testing::change_of_student::sign_out;

// A folder that the program's own mode stops from being read (0000 at the sign-out) is given its owner's rights back
// and its files sealed like any other: nothing of the exam lies plain in the kept folder or anywhere else while the
// next student is signed in, and its student gets it back whole.
TEST(KeptWorkInPart, AFolderWhoseModeTheProgramMayMendIsSealedNotKeptAsItIs) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  const auto bytes = exam::file_bytes();
  {
    testing::UnreadableFolder camera(db.dir / fs::path(exam::kCamera).parent_path());
    sign_out(db);
    sign_in(db, "u2");
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1"), "0");
  EXPECT_EQ(exam::exam_files(db.dir.path()), (std::map<std::string, std::string>{}));
  for (const auto& [path, content] : exam::files_below(db.dir.path())) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exam::gives_away(content), "");
  }
  sign_out(db);
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), bytes);
}

// A live file that cannot be removed once its copy is sealed (its folder one the program may not write) stops no
// change: it goes aside with its folder, out of every student's reads, and its student gets it back from its copy.
TEST(KeptWorkInPart, ALiveFileThatCannotBeRemovedGoesAsideWithItsFolder) {
  TempDb db;
  exam::put(db);
  const auto rows = exam::rows(db);
  const auto bytes = exam::file_bytes();
  {
    testing::UnreadableFolder camera(db.dir / fs::path(exam::kCamera).parent_path(),
                                     fs::perms::owner_read | fs::perms::owner_exec);
    sign_out(db);
    sign_in(db, "u2");
    EXPECT_EQ(exam::exam_files(db.dir.path()), (std::map<std::string, std::string>{}));
    sign_out(db);
  }
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(exam::exam_files(db.dir.path()), bytes);
}

TEST(KeptWorkInPart, AnEarlierReleasesKeptFileThatCannotBeReadStaysWhereItIs) {
  TempDb db;
  db.exec("INSERT INTO data_cache (cache_key, data) VALUES ('__current_user_id__', 'u1')");
  const fs::path folder = db.dir / kKeptFolder / "chunks/att-m/camera";
  const std::string piece = "\x1a\x45\xdf\xa3 a piece an earlier release kept";
  fs::create_directories(folder);
  std::ofstream(folder / "camera_000000.webm") << piece;
  testing::plant(testing::Special::Pipe, folder / "camera_000001.webm");
  base::LogCapture log;
  sign_in(db, "u1");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "camera_000001.webm")));
  EXPECT_THAT(log.lines(), Contains(AllOf(HasSubstr("take in chunks/att-m/camera/camera_000001.webm: "),
                                          HasSubstr("; left where it is"))));
  EXPECT_FALSE(fs::exists(folder / "camera_000000.webm"));
  EXPECT_EQ(base::read_file(db.dir / "chunks/att-m/camera/camera_000000.webm").value_or("<none>"), piece);
}

// The database and its log, in bytes.
std::uintmax_t database_size(const fs::path& data) {
  std::uintmax_t size = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto file = fs::file_size(data / (std::string(kDatabaseFile) + suffix), ec);
    if (!ec) size += file;
  }
  return size;
}

TEST(KeptWorkSpace, TheDatabaseGivesBackTheSpaceOfTheFilesItReturned) {
  TempDb db;
  exam::put(db);
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (int index = 1; index <= 10; ++index) {
    char name[64];
    std::snprintf(name, sizeof name, "chunks/att-k/screen/screen-%06d.mp4", index);
    exam::put_chunk(db, name, "screen", exam::media("", kPiece, index), index);
  }
  const auto rows = exam::rows(db);
  const std::uintmax_t before = database_size(db.dir.path());
  sign_out(db);
  sign_in(db, "u1");
  EXPECT_EQ(exam::rows(db), rows);
  EXPECT_EQ(base::read_file(db.dir / "chunks/att-k/screen/screen-000010.mp4").value_or("<none>"),
            exam::media("", kPiece, 10));
  EXPECT_LE(database_size(db.dir.path()), before + before / 10 + (std::uintmax_t{16} << 20));
}

}  // namespace
}  // namespace ovaro::db::kept::work
