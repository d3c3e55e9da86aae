// A power cut right after a change of student: the disk under the database drops every write not synced
// when the power goes, the kept files (synced as they are written) stay, and the program starts again on
// what is left. Whatever step the cut follows, the student's work comes back to them whole at their next
// sign-in, and no copy of a file was removed while the only durable record of it was the other.
#include <gtest/gtest.h>

#include <functional>

#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/lossy_disk.h"
#include "testing/temp_db.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;

using Step = std::function<void(testing::TempDb&)>;

// Cuts the power, closes the database, and starts the program again on the files as they are.
void cut_and_start_again(testing::LossyDisk& disk, testing::TempDb& t) {
  disk.cut_power();
  t.db.reset();
  std::error_code ignored;
  fs::remove(t.dir.path() / (std::string(kDatabaseFile) + "-shm"), ignored);  // memory, gone with the power
  disk.power_back();
  auto reopened = DbState::init(t.dir.path(), Key{});
  ASSERT_TRUE(reopened) << reopened.error();
  t.db = *reopened;
  auto recovered = recover_after_stop(*t.db);
  ASSERT_TRUE(recovered) << recovered.error();
}

TEST(KeptWorkPowerCut, TheWorkComesBackWholeWhateverChangeTheCutFollows) {
  const Step sign_out = [](testing::TempDb& t) { ASSERT_TRUE(db_wipe_per_user(*t.db)); };
  const Step sign_in = [](testing::TempDb& t) { ASSERT_TRUE(db_switch_user_if_changed(*t.db, "u1")); };
  const Step other = [](testing::TempDb& t) { ASSERT_TRUE(db_switch_user_if_changed(*t.db, "u2")); };
  struct Case {
    const char* name;
    std::vector<Step> before_the_cut;
    std::vector<Step> after_it;  // until the student is back
  };
  const Case cases[] = {
      {"a sign-out", {sign_out}, {sign_in}},
      {"another student's sign-in over the work", {other}, {sign_in}},
      // Signed in once it finished, the student's session is in the keychain: the start is their sign-in.
      {"the student's return", {sign_out, sign_in}, {sign_in}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LossyDisk disk;  // before the database opens, so that its files go through the disk
    testing::TempDb t;
    exam::put(t, "u1");
    t.exec("PRAGMA wal_checkpoint(TRUNCATE);");  // the exam was durable before the change, as it would be
    const auto rows = exam::rows(t);
    for (const auto& step : c.before_the_cut) step(t);
    ASSERT_NO_FATAL_FAILURE(cut_and_start_again(disk, t));
    for (const auto& step : c.after_it) step(t);
    EXPECT_EQ(exam::rows(t), rows);
    EXPECT_EQ(exam::student_files(t.dir.path()), exam::file_bytes());
    EXPECT_EQ(t.scalar("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace ovaro::db::user_scope
