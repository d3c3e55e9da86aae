// The kept folder is private to the program whenever a keeping uses or makes it: the copies in it are the only ones
// of a student's files, so no other account may remove one, nor read what is kept there as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/file.h"
#include "db/kept/folder.h"
#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"
#include "testing/umask.h"

namespace ovaro::db::kept::folder {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;

TEST(KeptFolderMode, TheKeptFolderIsPrivateWheneverASignOutKeepsFilesInIt) {
  // The usual umask, which leaves a folder made without a mode readable by every account.
  const testing::Umask usual(022);
  struct Case {
    const char* what;
    std::function<void(const fs::path& kept)> before;
  };
  const Case cases[] = {
      {"missing, made by the keeping", [](const fs::path&) {}},
      {"the program's own, open to every account",
       [](const fs::path& kept) {
         fs::create_directory(kept);
         fs::permissions(kept, fs::perms::all);
       }},
      {"a file in its place, set aside and the folder made again",
       [](const fs::path& kept) { ASSERT_TRUE(base::write_file(kept, "not a folder")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDb db;
    exam::put(db);
    const fs::path kept = db.dir / kFirst;
    c.before(kept);
    ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
    EXPECT_FALSE(exam::kept_files(db.dir.path()).empty()) << "the keeping sealed nothing into the kept folder";
    EXPECT_EQ(testing::mode_of(kept.c_str()), 0700u);
  }
}

}  // namespace
}  // namespace ovaro::db::kept::folder
