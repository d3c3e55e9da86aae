// The test desktop's window manager as a program of its own, for the window tests written in Python: a
// student's desktop has a window manager, which grants the exam's full screen. Started on the test's own
// X server ($DISPLAY); says "ready" on standard output once it manages the screen; ends on SIGTERM.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "test_desktop.h"

int main() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  // Blocked before the manager's thread starts, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  try {
    ovaro::testing::TestDesktop desktop;
    std::puts("ready");
    std::fflush(stdout);
    int received = 0;
    sigwait(&ending, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test-window-manager: %s\n", e.what());
    return 1;
  }
  return 0;
}
