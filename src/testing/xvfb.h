#pragma once
// A private X server for one test process: Xvfb on a display it picks itself (-displayfd), no TCP,
// 24-bit colour, and no reset when its last client leaves (which would wipe what a test drew on the
// screen). DISPLAY points at it while the object lives. Only this server is ever stopped.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/eventually.h"

namespace ovaro::testing {

class Xvfb {
 public:
  explicit Xvfb(unsigned width = 1920, unsigned height = 1080) {
    // When many servers start at once, now and then one fails to compile its keyboard map and ends
    // before it names a display (2 of 120 starts, 12 at a time); a new start then succeeds.
    auto number = start_server(width, height);
    for (int tries = 1; !number && number.error() == kEndedEarly && tries < 3; ++tries)
      number = start_server(width, height);
    if (!number) throw std::runtime_error(number.error());
    display_ = ":" + *number;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    if (old_display_.empty())
      ::unsetenv("DISPLAY");
    else
      ::setenv("DISPLAY", old_display_.c_str(), 1);
    stop();
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  static constexpr std::string_view kEndedEarly = "xvfb: the server ended before it named its display";

  // Starts the server; the display number it names, or why there is none (the server is then stopped).
  std::expected<std::string, std::string> start_server(unsigned width, unsigned height) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("xvfb: pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("xvfb: fork");
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", screen.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    auto number = display_named(fds[0]);
    ::close(fds[0]);
    if (!number) stop();
    return number;
  }

  // The number the server writes once it takes clients. On a busy machine its start takes seconds
  // (3 to 6 on two loaded cores), so the wait ends with the number or with the server (its end closes
  // the pipe); the limit only keeps a server that hangs from hanging the test.
  static std::expected<std::string, std::string> display_named(int fd) {
    const auto limit = patience(std::chrono::seconds(60));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string number;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled != 1) {
        return std::unexpected("xvfb: the server named no display within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
      }
      char c;
      ssize_t got = ::read(fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return std::unexpected(std::string(kEndedEarly));
      if (c != '\n') {
        number += c;
        continue;
      }
      if (number.empty()) return std::unexpected("xvfb: the server named no display");
      return number;
    }
  }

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
