// ovaro-student-test: the application as shipped, plus what tests and benchmarks need to observe it:
// WebKitWebDriver may drive the window `main`, each parsed page of it is reported on stdout, and the pages
// get WebKit's synthetic camera and microphone, so that capture works on machines without devices.
// It ends only processes of its own session: a test runs in a session of its own with the programs it
// starts, so an exam under test never ends another test's programs or the developer's.
// OVARO_TEST_MISSING_ASSETS (paths of the app's own files, separated by ":") makes those files answer as
// not found, for tests of a page whose file cannot be loaded.
// Only the test build makes this program; the shipped executable never allows automation or mock devices,
// and ends every prohibited program of the machine.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "program/run.h"

namespace {

std::vector<std::string> missing_assets() {
  std::vector<std::string> paths;
  const char* listed = std::getenv("OVARO_TEST_MISSING_ASSETS");
  std::string_view rest = listed ? listed : "";
  while (!rest.empty()) {
    auto end = rest.find(':');
    if (auto path = rest.substr(0, end); !path.empty()) paths.emplace_back(path);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  return ovaro::program::run_program(argc, argv,
                                     {.automation = true,
                                      .dom_ready_probe = true,
                                      .mock_capture_devices = true,
                                      .missing_assets = missing_assets(),
                                      .kill_own_session_only = true});
}
