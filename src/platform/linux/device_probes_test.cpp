#include "platform/linux/device_probes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/file.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

// A folder standing for /dev and the runtime folder, filled by each test with what it needs.
class DeviceProbes : public ::testing::Test {
 protected:
  std::shared_ptr<Devices> probes(std::string settings_program = "ovaro-test-settings") {
    return make_device_probes({.dev = dev.path(), .runtime_dir = runtime.path(), .settings_program = settings_program});
  }
  void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('x');
  }

  testing::TempDir dev, runtime;
};

TEST_F(DeviceProbes, NothingThereIsAbsent) {
  EXPECT_EQ(probes()->camera(), DeviceAccess::absent);
  EXPECT_EQ(probes()->microphone(), DeviceAccess::absent);
}

TEST_F(DeviceProbes, OnlyCaptureNodesCount) {
  // A video node that is no capture device (here a plain file), and an ALSA playback node.
  touch(dev / "video0");
  touch(dev / "snd/pcmC0D0p");
  EXPECT_EQ(probes()->camera(), DeviceAccess::absent);
  EXPECT_EQ(probes()->microphone(), DeviceAccess::absent);

  touch(dev / "snd/pcmC0D0c");
  EXPECT_EQ(probes()->microphone(), DeviceAccess::usable);
}

TEST_F(DeviceProbes, ASoundServerThatAnswersGivesAMicrophone) {
  // Only a socket someone listens on counts: a stale socket file is not a sound server.
  auto path = runtime / "pipewire-0";
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(probes()->microphone(), DeviceAccess::absent) << "bound but not listening";
  ASSERT_EQ(::listen(server, 4), 0);
  EXPECT_EQ(probes()->microphone(), DeviceAccess::usable);
  ::close(server);
}

TEST_F(DeviceProbes, SettingsPagesOpenInTheDesktopsSettingsProgram) {
  // A settings program of the test's own that writes down its arguments.
  testing::TempDir bin;
  auto program = bin / "ovaro-test-settings";
  auto record = bin / "arguments";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > " + record.string() + ".part && mv " +
                                            record.string() + ".part " + record.string() + "\n"));
  ::chmod(program.c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  auto opened = probes()->open_settings("camera");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(base::read_file(record).value_or(""), "camera|");

  for (const char* none : {"screen", "keyboard", "Camera"}) {
    auto answer = probes()->open_settings(none);
    ASSERT_TRUE(answer) << none;
    EXPECT_FALSE(*answer) << none;
  }
  auto missing = probes("ovaro-no-such-settings-program")->open_settings("camera");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "a desktop without its settings program has no page";
}

}  // namespace
}  // namespace ovaro::platform::linux_
