// What a read that ends early, or a move that fails once, proves of kept work: nothing. A sign-out whose read of a
// piece ends before the piece's end keeps no shorter copy of it; a return whose read of a sealed copy ends early, or
// whose move of a folder kept as it is fails once, forgets nothing. Each case then goes on with no fault, and the
// student's next sign-in brings every file back byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "change_of_student.h"
#include "db/user_scope.h"
#include "faulty_disk.h"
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
kept_files::StepHook arming_at(const std::string& at, disk::Op op, int nth, int error) {
  return [=](std::string_view step) {
    if (step == at) disk::arm(op, nth, error);
  };
}

Status sign_out(TempDb& t, const kept_files::StepHook& at = {}) { return change::sign_out(*t.db, "u1", at); }

Status sign_in(TempDb& t, const kept_files::StepHook& at = {}) { return change::sign_in(*t.db, "u1", at); }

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

}  // namespace
}  // namespace ovaro::db::user_scope
