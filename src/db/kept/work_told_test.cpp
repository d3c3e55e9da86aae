// A return that cannot bring a file back tells it: the student's unsent work counts the file still kept when
// there was no room to write it, or the recording piece lost when its sealed copy can never open, and the
// return's progress ends at what came back. Before, the sign-in told the whole brought back, the piece was
// named nowhere, and a sealed copy that never opens was tried again at every sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "db/kept/progress.h"
#include "db/kept/store.h"
#include "db/kept/unsent_work.h"
#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::db::kept::progress {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDb;
using Told = std::pair<std::uint64_t, std::uint64_t>;

// The sealed copy of the file kept at `place`.
fs::path sealed_copy(TempDb& db, const std::string& place) {
  return db.dir / std::string(store::kFolder) /
         db.scalar("SELECT sealed_name FROM kept_sealed_files WHERE file_path = '" + place + "'");
}

// What the student's unsent work says of the exam's attempt.
std::string listed(TempDb& db) {
  auto found = unsent_work::list_unsent_attempts(*db.db);
  if (!found) return found.error();
  std::string shown;
  for (const auto& attempt : *found) shown += base::json::dump(unsent_work::to_json(attempt));
  return shown;
}

// The folder refusing the write in these cases is one the program may not write: a reason that may pass.
std::string attempt_with(int lost, int kept) {
  return R"({"attempt_id":"att-k","assessment_id":"asm","title":"Midterm","state":"in_progress","lost_pieces":)" +
         std::to_string(lost) + R"(,"kept_files":)" + std::to_string(kept) + R"(,"kept_because":")" +
         (kept == 0 ? "" : "unreadable") + R"(","lost_files":0})";
}

// The student's sign-in, and each share of the return it told.
std::vector<Told> sign_in(TempDb& db) {
  std::vector<Told> told;
  auto signed_in = user_scope::db_switch_user_if_changed(*db.db, "u1", {},
                                                         [&](Phase phase, std::uint64_t done, std::uint64_t total) {
                                                           if (phase == Phase::Returning)
                                                             told.emplace_back(done, total);
                                                         });
  EXPECT_TRUE(signed_in) << testing::error_of(signed_in);
  return told;
}

std::uint64_t bytes_of_exam() {
  std::uint64_t whole = 0;
  for (const auto& [place, bytes] : exam::file_bytes()) whole += bytes.size();
  return whole;
}

TEST(KeptWorkTold, AReturnThatLeavesTheCameraPieceBehindSaysSoUntilItComesBackOrIsLost) {
  using Harm = std::function<void(TempDb&, std::optional<testing::UnreadableFolder>&)>;
  const std::string camera = exam::kCamera;
  const std::string camera_bytes = exam::file_bytes().at(camera);
  auto sealed_bytes = [](TempDb& db, const std::string& place) {
    return base::read_file(sealed_copy(db, place)).value_or("<unreadable>");
  };
  struct Case {
    const char* what;
    Harm harm;
    bool stays_kept;  // else the piece is lost
  };
  const std::vector<Case> cases = {
      // The folder the piece goes back to takes no file: what a full disk does to the write.
      {"no room to write it back",
       [&](TempDb& db, std::optional<testing::UnreadableFolder>& full) {
         const fs::path folder = (db.dir / camera).parent_path();
         fs::create_directories(folder);
         full.emplace(folder, fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
      {"its sealed copy has a byte changed",
       [&](TempDb& db, std::optional<testing::UnreadableFolder>&) {
         std::string bytes = sealed_bytes(db, camera);
         bytes[bytes.size() / 2] ^= 1;
         ASSERT_TRUE(base::write_file(sealed_copy(db, camera), bytes));
       },
       false},
      {"its sealed copy is cut short",
       [&](TempDb& db, std::optional<testing::UnreadableFolder>&) {
         fs::resize_file(sealed_copy(db, camera), camera_bytes.size() / 2);
       },
       false},
      {"its sealed copy is the set-up photo's",
       [&](TempDb& db, std::optional<testing::UnreadableFolder>&) {
         ASSERT_TRUE(base::write_file(sealed_copy(db, camera), sealed_bytes(db, exam::kPhoto)));
       },
       false},
  };
  const std::uint64_t whole = bytes_of_exam();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDb db;
    exam::put(db);
    ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
    std::optional<testing::UnreadableFolder> full;
    c.harm(db, full);

    base::LogCapture first;
    auto told = sign_in(db);
    full.reset();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), Told(0, whole));
    EXPECT_EQ(told.back(), Told(whole - camera_bytes.size(), whole));
    EXPECT_THAT(told, Not(Contains(Told(whole, whole))));
    EXPECT_EQ(listed(db), attempt_with(c.stays_kept ? 0 : 1, c.stays_kept ? 1 : 0));
    EXPECT_THAT(first.lines(), Contains(AllOf(HasSubstr("bring back " + camera + ": "),
                                              EndsWith(c.stays_kept ? "; it stays kept" : "; it is lost"))));
    if (!c.stays_kept) {
      EXPECT_THAT(first.lines(), Not(Contains(HasSubstr("stays kept"))));
    }
    auto others = exam::file_bytes();
    others.erase(camera);
    EXPECT_EQ(exam::exam_files(db.dir.path()), others);

    // With room again, the next sign-in brings the kept piece back whole; a lost one is never tried again.
    ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
    base::LogCapture next;
    told = sign_in(db);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().first, told.back().second);
    EXPECT_EQ(listed(db), attempt_with(c.stays_kept ? 0 : 1, 0));
    EXPECT_EQ(exam::exam_files(db.dir.path()), c.stays_kept ? exam::file_bytes() : others);
    EXPECT_THAT(next.lines(), Not(Contains(HasSubstr("bring back " + camera))));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM kept_sealed_files"), "0");
    EXPECT_EQ(exam::kept_files(db.dir.path()).size(), 0U);
  }
}

}  // namespace
}  // namespace ovaro::db::kept::progress
