// devservice: the local stand-in for the exam, proctoring and authentication APIs, for the demo and for
// tests that run it as a child. Serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "devservice/service.h"

namespace {

constexpr int kDefaultPort = 8787;

int usage() {
  std::cerr << "usage: devservice [--port N] [--data-dir DIR]\n"
               "  N = 0 picks a free port; default "
            << kDefaultPort
            << "\n"
               "  DIR keeps the service's signing key across restarts; default $XDG_DATA_HOME/ovaro-devservice\n";
  return 2;
}

// Where a service started by hand keeps its key: beside the user's other program data.
std::optional<std::filesystem::path> default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "ovaro-devservice";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".local" / "share" / "ovaro-devservice";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  ovaro::devservice::Options options;
  options.port = kDefaultPort;
  options.log_requests = true;
  options.data_dir = default_data_dir();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = std::filesystem::path(argv[++i]);
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ovaro::devservice::Service service(options);
  if (auto started = service.start(); !started) {
    ovaro::base::log_line("devservice", started.error());
    return 1;
  }
  // Scripts wait for this line before they start the app.
  ovaro::base::out_line("devservice", "listening on " + service.base_url());
  int signal = 0;
  sigwait(&stop_signals, &signal);
  service.stop();
  return 0;
}
