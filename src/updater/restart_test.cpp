// After an update the program's path holds the new program while the running process still is the old
// one: the shell's restart must start the file at that path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace ovaro::updater {
namespace {

namespace fs = std::filesystem;

TEST(Restart, StartsTheProgramNowAtThePathItWasStartedFrom) {
  ovaro::testing::TempDir dir;
  const auto probe = dir / "bin/restart_probe";
  fs::create_directories(dir / "bin");
  fs::copy_file(OVARO_RESTART_PROBE, probe);
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  ovaro::testing::Xvfb display;

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own runtime folder: the probe's single-instance guard can reach no program but itself.
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::execl(probe.c_str(), probe.c_str(), dir.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  bool ended =
      ovaro::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the probe never ended";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the restart started the replaced program again";
  EXPECT_EQ(base::read_file(dir / "marker").value_or("no mark"), "restarted\n");
}

}  // namespace
}  // namespace ovaro::updater
