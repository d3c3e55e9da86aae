// What a read that ends early, or a move that fails once, proves of kept work: nothing. A sign-out whose read of a
// piece ends before the piece's end keeps no shorter copy of it; a return whose read of a sealed copy ends early, or
// whose move of a folder kept as it is fails once, forgets nothing. Each case then goes on with no fault, and the
// student's next sign-in brings every file back byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/handle.h"
#include "db/user_scope.h"
#include "faulty_disk.h"
#include "testing/change_of_student.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
namespace change = testing::change_of_student;
namespace disk = testing::faulty_disk;
using testing::TempDb;

const std::string kCamera = exam::kCamera;
const std::string kCameraFolder = fs::path(exam::kCamera).parent_path().string();

// Arms the disk as `arm` says when the change reaches the step `at`.
kept::files::StepHook arming_at(const std::string& at, disk::Op op, int nth, int error) {
  return [=](std::string_view step) {
    if (step == at) disk::arm(op, nth, error);
  };
}

Status sign_out(TempDb& t, const kept::files::StepHook& at = {}) { return change::sign_out(*t.db, "u1", at); }

Status sign_in(TempDb& t, const kept::files::StepHook& at = {}) { return change::sign_in(*t.db, "u1", at); }

Status sign_in_and_out(TempDb& t, const std::string& user) {
  if (auto in = change::sign_in(*t.db, user); !in) return in;
  return change::sign_out(*t.db, user);
}

std::string lost(TempDb& t) { return t.scalar("SELECT count(*) FROM kept_lost"); }

// An exam in progress, with the rows and the files its student left.
struct Exam {
  TempDb t;
  std::vector<std::string> rows;
  std::map<std::string, std::string> bytes;
  Exam() {
    exam::put(t);
    rows = exam::rows(t);
    bytes = exam::file_bytes();
  }
};

// The student signed in again has every row and every file back, byte for byte, none lost and none still kept.
void expect_all_back(Exam& e) {
  EXPECT_EQ(lost(e.t), "0");
  EXPECT_EQ(exam::rows(e.t), e.rows);
  EXPECT_EQ(exam::exam_files(e.t.dir.path()), e.bytes);
  EXPECT_EQ(e.t.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
}

// A read of the camera piece, as the sign-out seals it or as the return opens its sealed copy, that ends before the
// piece's end: no bytes at all, or the copy's tag cut short. Nothing shorter is kept and nothing is proved damaged:
// the change passes or fails as a fault does, and the student's next sign-in has the piece whole.
TEST(KeptProofsOnAFaultyDisk, AReadThatEndsEarlyKeepsNoShorterCopyAndProvesNothing) {
  struct Case {
    const char* what;
    bool at_return;  // else at the sign-out
    int nth;         // which read after the step
    int how;
  };
  const Case cases[] = {
      {"the sign-out's first read of the piece answers no bytes", false, 1, disk::kEndsEarly},
      {"the return's first read of the piece's copy answers no bytes", true, 1, disk::kEndsEarly},
      {"the return's read of the copy's tag ends short", true, 2, disk::kEndsShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exam e;
    TempDb& t = e.t;
    const auto faulted = arming_at((c.at_return ? "return " : "keep ") + kCamera, disk::Op::Read, c.nth, c.how);
    if (c.at_return) {
      ASSERT_TRUE(sign_out(t));
      (void)sign_in(t, faulted);
    } else {
      // A refused sign-out is tried again by its student.
      if (!sign_out(t, faulted)) {
        ASSERT_TRUE(sign_out(t));
      }
    }
    disk::disarm();
    EXPECT_TRUE(disk::failed()) << "the read never came";
    EXPECT_EQ(lost(t), "0");
    // The day goes on: whatever the faulted change left is kept, and comes back at the next sign-in.
    ASSERT_TRUE(sign_out(t));
    ASSERT_TRUE(sign_in(t));
    EXPECT_EQ(exam::exam_files(t.dir.path())[kCamera].size(), e.bytes.at(kCamera).size());
    expect_all_back(e);
  }
}

// A folder that cannot be listed at the sign-out is kept as it is; a return whose move of it back fails once proves
// nothing of it: it stays kept, told, and the next sign-in brings it back as the folder it was.
TEST(KeptProofsOnAFaultyDisk, AFolderKeptAsItIsComesBackAsAFolderAfterAMoveThatFailed) {
  Exam e;
  TempDb& t = e.t;
  disk::arm();
  disk::refuse_listing(t.dir.path() / kCameraFolder, EACCES);
  auto out = sign_out(t);
  disk::disarm();
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(t.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1 AND file_path = '" + kCameraFolder + "'"),
            "1")
      << "the folder was not kept as it is";

  (void)sign_in(t, arming_at("return " + kCameraFolder, disk::Op::Rename, 1, EIO));
  disk::disarm();
  EXPECT_TRUE(disk::failed()) << "the move never came";
  EXPECT_EQ(lost(t), "0");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1"), "1");

  ASSERT_TRUE(sign_out(t));
  ASSERT_TRUE(sign_in(t));
  expect_all_back(e);
}

// The kept folder on a file system of its own, as a mount of its own makes it: a rename into it or out of it fails
// with "Invalid cross-device link". What a change moves as it is is copied across whole instead, and what the
// program may not read to copy stays where it is, left for its student: no change is refused, and the student's
// next sign-in brings every file back byte for byte.
TEST(KeptProofsOnAFaultyDisk, AKeptFolderOnAFileSystemOfItsOwnTakesWhatIsKeptAsItIsAsACopy) {
  enum class Fault { CameraFolderUnlisted, CameraPieceUnopened };
  struct Case {
    const char* what;
    Fault at_sign_out;
    bool apart_at_sign_out;  // else only from the return on
    bool back_across;        // the return moves what is kept as it is from the kept folder's file system
  };
  const Case cases[] = {
      {"a folder that cannot be listed at the sign-out stays where it is", Fault::CameraFolderUnlisted, true, false},
      {"a folder kept as it is before comes back across", Fault::CameraFolderUnlisted, false, true},
      {"a piece that does not open at the sign-out is copied across and back", Fault::CameraPieceUnopened, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exam e;
    TempDb& t = e.t;
    const fs::path kept = t.dir.path() / "kept";
    const auto apart = [&] {
      if (c.apart_at_sign_out) disk::mount_apart(kept);
    };
    Status out;
    if (c.at_sign_out == Fault::CameraFolderUnlisted) {
      disk::arm();
      apart();
      disk::refuse_listing(t.dir.path() / kCameraFolder, EACCES);
      out = sign_out(t);
      // Another student signs in and out meanwhile, the folder unreadable still.
      if (out) out = sign_in_and_out(t, "u2");
      EXPECT_TRUE(disk::failed()) << "the listing was never refused";
    } else {
      out = sign_out(t, [&](std::string_view step) {
        if (step != "keep " + kCamera) return;
        disk::arm(disk::Op::Open, 1, EIO, 2);  // the opening and its second try
        apart();
      });
      EXPECT_TRUE(disk::failed()) << "the opening never came";
      if (out) {
        EXPECT_EQ(t.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1"), "1");
        EXPECT_FALSE(exam::exam_files(t.dir.path()).contains(kCamera)) << "the piece stayed at its place";
      }
    }
    disk::disarm();
    EXPECT_TRUE(out) << out.error();
    if (!out) continue;

    disk::arm();
    disk::mount_apart(kept);
    auto back = db_switch_user_if_changed(*t.db, "u1");
    disk::disarm();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(disk::failed(), c.back_across) << "what the return moved did or did not cross the file systems";
    expect_all_back(e);
    // Nothing of the piece stays behind in the kept folder once it is back.
    for (const auto& [name, content] : exam::kept_files(t.dir.path())) {
      EXPECT_EQ(content.find(e.bytes.at(kCamera)), std::string::npos) << name;
    }
  }
}

// The names below the data folder that hold `part`, at any depth.
std::vector<std::string> names_holding(const fs::path& root, std::string_view part) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A copy across file systems whose read-back fails or differs once (an error, a read that ends early or short, a byte
// the disk answers changed), at a sign-out that copies a piece into a kept folder of its own or at a return that
// copies a folder kept as it is back: the copy never takes its name, nothing is removed, no part of it is left, and
// the next change goes through, the student's files all back byte for byte.
TEST(KeptProofsOnAFaultyDisk, ACopyAcrossWhoseReadBackFailsOrDiffersIsNeitherNamedNorTrusted) {
  struct How {
    const char* what;
    int fault;
  };
  const How hows[] = {{"an error", EIO},
                      {"a read that ends early", disk::kEndsEarly},
                      {"a read that ends short", disk::kEndsShort},
                      {"a changed byte", disk::kChangesBytes}};
  for (const bool at_return : {false, true}) {
    for (const auto& how : hows) {
      SCOPED_TRACE(std::string(at_return ? "the return of a folder kept as it is: " : "the sign-out of a piece: ") +
                   how.what);
      Exam e;
      TempDb& t = e.t;
      const fs::path kept = t.dir.path() / "kept";
      const auto read_back_fails = [&] {
        disk::mount_apart(kept);
        disk::fail_read_of(".across", how.fault);
      };
      if (at_return) {
        disk::arm();
        disk::refuse_listing(t.dir.path() / kCameraFolder, EACCES);
        auto out = sign_out(t);
        disk::disarm();
        ASSERT_TRUE(out) << out.error();
        disk::arm();
        read_back_fails();
        (void)db_switch_user_if_changed(*t.db, "u1");
      } else {
        (void)sign_out(t, [&](std::string_view step) {
          if (step != "keep " + kCamera) return;
          disk::arm(disk::Op::Open, 1, EIO, 2);  // the opening and its second try: the piece is moved as it is
          read_back_fails();
        });
      }
      disk::disarm();
      EXPECT_TRUE(disk::read_of_reached()) << "the read-back never came";
      EXPECT_EQ(names_holding(t.dir.path(), ".across"), std::vector<std::string>{}) << "a part of the copy is left";
      EXPECT_EQ(lost(t), "0");
      if (at_return) {
        EXPECT_EQ(t.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1"), "1") << "no longer kept";
        EXPECT_FALSE(exam::exam_files(t.dir.path()).contains(kCamera)) << "named at its place";
      } else {
        EXPECT_TRUE(exam::exam_files(t.dir.path())[kCamera] == e.bytes.at(kCamera)) << "not where it was, whole";
        EXPECT_EQ(t.scalar("SELECT count(*) FROM kept_sealed_files WHERE plain = 1"), "0")
            << "named in the kept folder";
      }

      // The next change goes through on the same file systems, and the student's next sign-in has everything back.
      const auto apart = [&](const std::function<Status()>& change) {
        disk::arm();
        disk::mount_apart(kept);
        auto done = change();
        disk::disarm();
        return done;
      };
      auto out = apart([&] { return sign_out(t); });
      ASSERT_TRUE(out) << out.error();
      auto back = apart([&] { return sign_in(t); });
      ASSERT_TRUE(back) << back.error();
      expect_all_back(e);
    }
  }
}

// An empty folder mounted over a per-user folder, or over the whole data folder but the database the engine holds open,
// for a sign-out: the sign-out sees nothing there (a whole listing shows it empty) and answers done. The mount goes
// away, and the student's files lie at their places again with nobody signed in. The next student's sign-in takes them
// into their student's keeping, sealed and out of that student's reach; that student's sign-out leaves them so, and
// their own student's next sign-in has every file back byte for byte.
TEST(KeptProofsOnAFaultyDisk, FilesAMountHidAtASignOutAreKeptForTheirStudentOnceItGoes) {
  for (const std::string over : {"chunks", "attachments", "baseline_photos", "chunks/att-k", ""}) {
    SCOPED_TRACE(over.empty() ? "the whole data folder" : over);
    Exam e;
    TempDb& t = e.t;
    const fs::path folder = over.empty() ? t.dir.path() : t.dir.path() / over;
    disk::arm();
    disk::mount_empty(folder, kDatabaseFile);
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.path().filename().string().starts_with(kDatabaseFile)) listed.push_back(entry.path().string());
    }
    EXPECT_EQ(listed, std::vector<std::string>{}) << "the mount does not hide the folder";
    auto out = sign_out(t);
    disk::disarm();
    ASSERT_TRUE(out) << out.error();

    auto in = db_switch_user_if_changed(*t.db, "u2");
    ASSERT_TRUE(in) << in.error();
    std::vector<std::string> plain;
    for (const auto& [place, bytes] : exam::student_files(t.dir.path())) plain.push_back(place);
    EXPECT_EQ(plain, std::vector<std::string>{}) << "left plain, within the next student's reach";
    auto left = db_wipe_per_user(*t.db, "u2");
    ASSERT_TRUE(left) << left.error();

    ASSERT_TRUE(sign_in(t));
    EXPECT_EQ(lost(t), "0");
    EXPECT_EQ(exam::rows(t), e.rows);
    const auto back = exam::exam_files(t.dir.path());
    for (const auto& [place, bytes] : e.bytes) {
      EXPECT_TRUE(back.contains(place) && back.at(place) == bytes) << place << " is not back whole";
    }
  }
}

}  // namespace
}  // namespace ovaro::db::user_scope
