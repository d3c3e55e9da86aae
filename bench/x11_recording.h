#pragma once
// The X11 screen recording that the capture benchmarks measure: a private Xvfb of a 1440 x 900 screen
// that a painter process changes twice a second, the program's recording loop on it at 1152 x 720, and
// the share of a core that a recording takes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "db/handle.h"
#include "platform/fake/screen.h"
#include "platform/linux/x11_screen.h"
#include "scratch_dir.h"
#include "screencapture/loop.h"
#include "testing/xvfb.h"

// Last: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ovaro::bench {

using namespace std::chrono_literals;

constexpr std::uint32_t kScreenWidth = 1440, kScreenHeight = 900;
constexpr std::uint32_t kWidth = 1152, kHeight = 720;
constexpr std::uint64_t kCycle = 16;

// A screen picture as X gives it: blue, green, red and an unused byte.
std::vector<std::uint8_t> screen_picture(std::uint64_t index) {
  auto rgba = ovaro::platform::fake::desktop_picture(kScreenWidth, kScreenHeight, index);
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]), rgba[i + 3] = 0;
  return rgba;
}

// A child process that the object ends, and waits for, when it goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 protected:
  pid_t pid_ = -1;
};

// A process of its own that changes the screen twice a second as a desktop does (a moving box, a
// changing corner), so that its work is not counted in this process's CPU time.
class ScreenPainter : public ChildProcess {
 public:
  explicit ScreenPainter(const std::string& display) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_NAME, "screen-painter");  // told apart from the recording in a profile
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) ::_exit(1);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint64_t i = 0; i < kCycle; ++i) pictures.push_back(screen_picture(i));
    Window root = DefaultRootWindow(x);
    GC gc = XCreateGC(x, root, 0, nullptr);
    for (std::uint64_t i = 0;; ++i) {
      auto& picture = pictures[i % kCycle];
      XImage* image = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(picture.data()), kScreenWidth, kScreenHeight, 32, 0);
      XPutImage(x, root, gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
      image->data = nullptr;  // the picture is not Xlib's to free
      XDestroyImage(image);
      XSync(x, False);
      ::usleep(500'000);
    }
  }
};

// The share of one core that `work` uses while it records for 10 seconds after 2 seconds of set-up (an
// encoder's set-up happens once per recording): `cpu_seconds` reads the CPU time of whatever records.
template <class Start, class Stop, class Cpu>
double recording_share(Start start, Stop stop, Cpu cpu_seconds) {
  start();
  std::this_thread::sleep_for(2s);
  auto wall_start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  std::this_thread::sleep_for(10s);
  double cpu = cpu_seconds() - cpu_start;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  stop();
  return cpu / wall;
}

// The program's recording loop, with a database of its own, on a screen capture.
class LoopRecording {
 public:
  explicit LoopRecording(std::shared_ptr<ovaro::platform::ScreenCapture> screen)
      : db_(ovaro::db::DbState::init(dir_.path(), key())), screen_(std::move(screen)) {}

  const ovaro::Result<std::shared_ptr<ovaro::db::DbState>>& db() const { return db_; }

  // CPU share of one recording; the loop runs in this process, whose CPU time it reads.
  double share() {
    ovaro::screencapture::loop::Recorder recorder{*db_, screen_};
    std::atomic<bool> stop{false};
    std::thread loop;
    return recording_share(
        [&] {
          loop = std::thread([&] { (void)ovaro::screencapture::loop::run_recording_loop(recorder, "A", 720, stop); });
        },
        [&] { stop = true, loop.join(); }, process_cpu_seconds);
  }

 private:
  static ovaro::db::Key key() {
    ovaro::db::Key key{};
    key[0] = 1;
    return key;
  }
  ScratchDir dir_;
  ovaro::Result<std::shared_ptr<ovaro::db::DbState>> db_;
  std::shared_ptr<ovaro::platform::ScreenCapture> screen_;
};

// The program's recording loop on the X11 capture of a private screen that a painter changes.
class ProgramRecording {
 public:
  explicit ProgramRecording(bool pointer)
      : xvfb_(kScreenWidth, kScreenHeight),
        painter_(xvfb_.display()),
        loop_(ovaro::platform::linux_::make_x11_screen_capture(pointer)) {}

  const ovaro::Result<std::shared_ptr<ovaro::db::DbState>>& db() const { return loop_.db(); }
  const std::string& display() const { return xvfb_.display(); }
  double share() { return loop_.share(); }

 private:
  ovaro::testing::Xvfb xvfb_;  // first: the capture opens its display
  ScreenPainter painter_;
  LoopRecording loop_;
};

}  // namespace ovaro::bench
