#include "integrity/device_profile.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "base/log.h"
#include "platform/fake/system_info.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"

namespace ovaro::integrity::profiler {
namespace {

TEST(DeviceTiers, LowestScoreRaisedWhenTheOthersAreClearlyBetter) {
  struct Case {
    std::uint64_t cpus;
    std::uint64_t memory_mb;
    double inference_ms;
    std::string_view tier;
  };
  const Case cases[] = {
      {2, 8192, 1000, "average"},     // scores 0,1,2: the sum 3 raises the lowest
      {4, 16384, 400, "good"},        // 1,2,3: sum 6 raises
      {8, 16384, 400, "good"},        // 2,2,3: stays
      {2, 4096, 2000, "low"},         // 0,0,1
      {3, 4097, 3000, "average"},     // 1,1,1: the first step of each score
      {9, 16385, 500, "high"},        // 3,3,3: the top of each score
      {9, 16385, 3000.5, "average"},  // 3,3,0: sum 6 raises 0 to 1
      {16, 32768, 1500, "good"},      // 3,3,2: exactly 1500 ms scores 2; sum 8 < 9 keeps it
      {1, 1024, 10000, "low"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tier_text(classify_tier(c.cpus, c.memory_mb, c.inference_ms)), c.tier)
        << c.cpus << " cpus, " << c.memory_mb << " MiB, " << c.inference_ms << " ms";
  }
}

class ProfileStore : public ::testing::Test {
 protected:
  testing::TempDb store;
  static constexpr std::int64_t kNow = 1'797'171'038'000;
};

TEST_F(ProfileStore, SaveReplacesTheOneRowAndLogsTheProfile) {
  EXPECT_EQ(get_device_profile(*store, std::nullopt, kNow).value(), std::nullopt);
  base::LogCapture log;
  auto first = save_device_profile(*store, 2, 8192, 1234.5, kNow - 10);
  auto second = save_device_profile(*store, 4, 16384, 1235.5, kNow);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[profiler] Saved profile: tier=Average cpu=2 mem=8192MB infer=1234ms",
                                      "[profiler] Saved profile: tier=Average cpu=4 mem=16384MB infer=1236ms"}));
  EXPECT_EQ(
      store.rows("SELECT id, data, profiled_at FROM device_profile"),
      (std::vector<std::string>{
          R"(1|{"tier":"average","cpuCount":4,"totalMemoryMb":16384,"inferenceMs":1235.5,"profiledAt":1797171038000}|1797171038000)"}));
  auto read = get_device_profile(*store, std::nullopt, kNow);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(base::json::dump(to_json(**read)), base::json::dump(to_json(*second)));
}

TEST_F(ProfileStore, FreshnessByAge) {
  ASSERT_TRUE(save_device_profile(*store, 8, 16384, 400, kNow));
  struct Case {
    std::optional<std::uint64_t> max_age;
    std::int64_t now;
    bool fresh;
  };
  const Case cases[] = {
      {0, kNow, true},  // saved in the same millisecond
      {0, kNow + 1, false},
      {std::nullopt, kNow + 86'400'000, true},  // a day by default
      {std::nullopt, kNow + 86'400'001, false},
      {0, kNow - 5000, true},  // a stamp in the future counts as fresh
  };
  for (const auto& c : cases) {
    auto read = get_device_profile(*store, c.max_age, c.now);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->has_value(), c.fresh) << c.now - kNow;
  }
}

TEST_F(ProfileStore, UnreadableStoredProfileAndPoisonedLocks) {
  store.exec(R"(INSERT INTO device_profile (id, data, profiled_at) VALUES (1, '{"tier":"medium","cpuCount":1,)"
             R"("totalMemoryMb":1,"inferenceMs":1,"profiledAt":1}', 1))");
  EXPECT_EQ(testing::error_of(get_device_profile(*store, std::nullopt, 1)),
            "unknown variant `medium`, expected one of `low`, `average`, `good`, `high`");
  store.exec(R"(UPDATE device_profile SET data = '{"tier":"low","cpuCount":1,"totalMemoryMb":1,"inferenceMs":1}')");
  EXPECT_EQ(testing::error_of(get_device_profile(*store, std::nullopt, 1)), "missing field `profiledAt`");

  store.poison_reader();
  EXPECT_EQ(testing::error_of(get_device_profile(*store, std::nullopt, 1)),
            "poisoned lock: another task failed inside");
  store.poison_writer();
  EXPECT_EQ(testing::error_of(save_device_profile(*store, 1, 1, 1, 1)), "poisoned lock: another task failed inside");
}

TEST(DiskSpace, RootVolumeElseTheLargest) {
  using platform::Disk;
  const std::uint64_t mb = 1 << 20;
  struct Case {
    std::vector<Disk> disks;
    const char* answer;
  };
  const Case cases[] = {
      {{{"/boot", 900 * mb, 800 * mb}, {"/", 100 * mb + 5, 40 * mb + 5}}, R"({"availableMb":40,"totalMb":100})"},
      {{{"/data", 500 * mb, 1 * mb}, {"/home", 900 * mb, 2 * mb}, {"/media", 300 * mb, 3 * mb}},
       R"({"availableMb":2,"totalMb":900})"},
      {{{"/a", 500 * mb, 1 * mb}, {"/b", 500 * mb, 2 * mb}}, R"({"availableMb":2,"totalMb":500})"},  // last of equals
  };
  platform::fake::FakeSystemInfo system;
  for (const auto& c : cases) {
    system.set_disks(c.disks);
    auto space = check_disk_space(system);
    ASSERT_TRUE(space);
    EXPECT_EQ(base::json::dump(to_json(*space)), c.answer);
  }
  system.set_disks({});
  EXPECT_EQ(testing::error_of(check_disk_space(system)), "No disks found");
}

// The data folder's own file system, whichever disk the system's list names: a pseudo file system holds
// nothing, and a temporary folder's disk has the size the kernel gives for that folder.
TEST(DiskSpace, TheFileSystemThatHoldsAFolder) {
  auto proc = check_folder_disk_space("/proc");
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_EQ(base::json::dump(to_json(*proc)), R"({"availableMb":0,"totalMb":0})");

  testing::TempDir folder;
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &vfs), 0);
  auto space = check_folder_disk_space(folder.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_EQ(space->total_mb, (std::uint64_t{vfs.f_blocks} * vfs.f_frsize) >> 20);
  EXPECT_LE(space->available_mb, space->total_mb);

  EXPECT_EQ(testing::error_of(check_folder_disk_space(folder.path() / "gone")),
            "disk space of " + (folder.path() / "gone").string() + ": No such file or directory");
}

TEST(HardwareSpecs, ProcessorsAndWholeMebibytes) {
  platform::fake::FakeSystemInfo system;
  system.set_machine(6, 8'589'934'591, "x", "y");
  EXPECT_EQ(get_hardware_specs(system), (std::array<std::uint64_t, 2>{6, 8191}));
}

}  // namespace
}  // namespace ovaro::integrity::profiler
