// ovaro-student-test: the application as shipped, plus what tests and benchmarks need to observe it:
// WebKitWebDriver may drive the window `main`, each parsed page of it is reported on stdout, and the pages
// get WebKit's synthetic camera and microphone, so that capture works on machines without devices.
// Only the test build makes this program; the shipped executable never allows automation or mock devices.
#include "platform/linux/entry.h"

int main(int argc, char** argv) {
  return ovaro::platform::linux_::run_program(argc, argv,
                                                 {.automation = true, .dom_ready_probe = true, .mock_capture_devices = true});
}
