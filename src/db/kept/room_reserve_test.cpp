#include "db/kept/room_reserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace ovaro::db::kept::room_reserve {
namespace {

namespace fs = std::filesystem;

// A file of `bytes` whose blocks are taken on the disk.
void put_allocated(const fs::path& path, off_t bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::posix_fallocate(fd.get(), 0, bytes), 0);
}

// Only a file that alone holds the room on the disk is taken for the reserve: whatever else stands at its name is
// replaced by one that does, and a file elsewhere that a hard link named keeps its bytes.
TEST(RoomReserve, OnlyAFileThatHoldsTheRoomAloneIsTakenForIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a sparse file of the reserve's length",
       [](const fs::path& at, const fs::path&) {
         base::UniqueFd fd(::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kBytes)), 0);
       }},
      {"a hard link to a file elsewhere",
       [](const fs::path& at, const fs::path& outside) { ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0); }},
      {"a short file", [](const fs::path& at, const fs::path&) { put_allocated(at, kBytes / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir data;
    testing::TempDir elsewhere;
    const fs::path outside = elsewhere.path() / "someone_elses";
    ASSERT_NO_FATAL_FAILURE(put_allocated(outside, static_cast<off_t>(kBytes)));
    const fs::path reserve = data.path() / kFile;
    ASSERT_NO_FATAL_FAILURE(c.plant(reserve, outside));
    keep(data.path());
    struct stat st {};
    ASSERT_EQ(::lstat(reserve.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, kBytes);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::file_size(outside), kBytes);
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
  }
}

}  // namespace
}  // namespace ovaro::db::kept::room_reserve
