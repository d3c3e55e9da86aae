// A save of an attachment stopped half-way through its file. The child process that saves runs under a
// file size limit below the attachment's size, so the system ends it in the middle of the write, as a
// kill would; the attachment saved before must still be whole under its row.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "db/attachments.h"
#include "testing/temp_db.h"

namespace ovaro::db::attachments {
namespace {

constexpr rlim_t kSizeLimit = 1 << 20;  // above the database's own files, below the attachment

// Runs the save in a child process under the size limit; answers how the child ended (waitpid status).
int save_in_limited_child(const std::filesystem::path& folder, const std::string& key, const std::string& bytes) {
  pid_t child = ::fork();
  if (child == 0) {
    rlimit none{0, 0}, limit{kSizeLimit, kSizeLimit};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto db = DbState::init(folder, Key{});
    if (db) (void)save_attachment(**db, key, "A", base::base64_encode(bytes), base::sha256_hex(bytes), "{}");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(AttachmentCrash, ASaveStoppedHalfWayLeavesTheEarlierFileWhole) {
  std::string first(4 << 20, '\0'), other(4 << 20, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<char>(i * 7 % 251);
    other[i] = static_cast<char>(i * 13 % 241);
  }
  struct Case {
    const char* name;
    const std::string& again;
  };
  const Case cases[] = {{"the same bytes again, as a retry saves them", first},
                        {"other bytes under the same key", other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDb t;
    ASSERT_TRUE(save_attachment(*t.db, "q1#k", "A", base::base64_encode(first), base::sha256_hex(first), "{}"));
    t.db.reset();  // the child opens the database itself

    int status = save_in_limited_child(t.dir.path(), "q1#k", c.again);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not stopped mid-write: " << status;

    auto reopened = DbState::init(t.dir.path(), Key{});
    ASSERT_TRUE(reopened);
    t.db = *reopened;
    auto row = t.rows("SELECT file_path, file_hash FROM attachments WHERE question_id = 'q1#k'");
    ASSERT_EQ(row.size(), 1u);
    const auto path = row[0].substr(0, row[0].find('|'));
    EXPECT_EQ(row[0].substr(row[0].find('|') + 1), base::sha256_hex(first));
    auto on_disk = base::read_file(path);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(on_disk->size(), first.size());
    EXPECT_TRUE(*on_disk == first) << "the file under the row is not the attachment saved before";
  }
}

}  // namespace
}  // namespace ovaro::db::attachments
