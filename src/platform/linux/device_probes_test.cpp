#include "platform/linux/device_probes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/file.h"
#include "platform/linux/web_media_remote.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

// A sound server of the test's own: PulseAudio on a socket in a temporary folder, with an output (whose
// monitor is a capture source that is no microphone) and, when asked, a silent microphone. The probes
// reach it through PULSE_SERVER while the object lives; no other server is asked.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(bool microphone) {
    std::string config = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket().string() +
                         "\nload-module module-null-sink sink_name=speakers\n";
    if (microphone) config += "load-module module-null-source source_name=desk_microphone\n";
    EXPECT_TRUE(base::write_file(dir / "server.pa", config));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) ::setenv(name, dir.path().c_str(), 1);
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      std::string file = (dir / "server.pa").string();
      ::execlp("pulseaudio", "pulseaudio", "-n", "-F", file.c_str(), "--daemonize=no", "--exit-idle-time=-1",
               "--disable-shm=yes", "--use-pid-file=no", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(testing::eventually([&] { return accepts() || exited(); })) << "the sound server did not start";
    EXPECT_FALSE(exited()) << "pulseaudio (scripts/setup installs it) did not run";
  }
  ~PrivateSoundServer() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "unix:" + socket().string(); }

 private:
  std::filesystem::path socket() const { return dir / "native"; }
  bool accepts() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }
  bool exited() {
    if (!exited_ && pid_ > 0) exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return exited_ || pid_ <= 0;
  }

  testing::TempDir dir;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A folder standing for /dev, filled by each test with what it needs.
class DeviceProbes : public ::testing::Test {
 protected:
  std::shared_ptr<Devices> probes(std::string settings_program = "ovaro-test-settings") {
    return make_device_probes({.dev = dev.path(), .settings_program = settings_program});
  }
  void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('x');
  }

  testing::TempDir dev;
  // No sound server unless a test starts one.
  testing::ScopedEnv no_server{"PULSE_SERVER", "unix:/nonexistent/ovaro-test/native"};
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

TEST_F(DeviceProbes, AMicrophoneIsASourceTheSoundServerListsAndOpens) {
  struct Case {
    const char* what;
    bool microphone;
    DeviceAccess expected;
  };
  const Case cases[] = {
      {"a sound server that answers, with only the monitor of its output", false, DeviceAccess::absent},
      {"a sound server with a microphone", true, DeviceAccess::usable},
  };
  for (const auto& c : cases) {
    PrivateSoundServer server(c.microphone);
    testing::ScopedEnv reach("PULSE_SERVER", server.address());
    EXPECT_EQ(probes()->microphone(), c.expected) << c.what;
    EXPECT_EQ(probes()->camera(), DeviceAccess::absent) << c.what;
  }
}

// The settings program is the desktop's: it gets none of the PipeWire remote named for the web view.
TEST_F(DeviceProbes, SettingsPagesOpenInTheDesktopsSettingsProgram) {
  // A settings program of the test's own that writes down its arguments and its PipeWire remote.
  testing::TempDir bin;
  auto program = bin / "ovaro-test-settings";
  auto record = bin / "arguments";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" \"${PIPEWIRE_REMOTE-none}\" > " +
                                            record.string() + ".part && mv " + record.string() + ".part " +
                                            record.string() + "\n"));
  ::chmod(program.c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  testing::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  keep_web_media_off_pipewire();

  auto opened = probes()->open_settings("camera");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(base::read_file(record).value_or(""), "camera|none|");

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
