#pragma once
// A private X server for one test process: Xvfb on a display it picks itself (-displayfd), no TCP,
// 24-bit colour, and no reset when its last client leaves (which would wipe what a test drew on the
// screen). DISPLAY points at it while the object lives. Only this server is ever stopped.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ovaro::testing {

class Xvfb {
 public:
  explicit Xvfb(unsigned width = 1920, unsigned height = 1080) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("xvfb: pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("xvfb: fork");
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
               screen.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error("xvfb: the server did not start");
    }
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    if (old_display_.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", old_display_.c_str(), 1);
    stop();
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string old_display_;
};

}  // namespace ovaro::testing
