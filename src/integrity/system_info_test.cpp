#include "integrity/system_info.h"

#include <gtest/gtest.h>

#include "platform/fake/screen.h"
#include "platform/fake/system_info.h"

namespace ovaro::integrity::system_info {
namespace {

TEST(SystemSnapshot, RecordInItsKeyOrder) {
  platform::fake::FakeSystemInfo system;
  system.set_machine(12, 17'179'869'184, "Debian GNU/Linux", "12");
  system.set_host("Exam-Desk");
  system.set_interfaces({{"lo"}, {"utun3"}});
  platform::fake::FakeScreenCapture::Options two;
  two.monitors = {{{0, "a"}, true}, {{1, "b"}, false}};
  platform::fake::FakeScreenCapture screen(two);
  EXPECT_EQ(base::json::dump(to_json(collect(system, &screen))),
            R"({"osName":"Linux","osVersion":"12","hostname":"Exam-Desk","totalMemoryMb":16384,)"
            R"("cpuCount":12,"monitorCount":2,"hasVpn":true,"networkInterfaces":["lo","utun3"]})");
}

TEST(SystemSnapshot, NeverFails) {
  platform::fake::FakeSystemInfo system;
  system.set_machine(1, 8'589'934'591, std::nullopt, std::nullopt, std::nullopt);
  system.set_host(std::nullopt);
  system.set_interfaces({});
  platform::fake::FakeScreenCapture::Options none;
  none.monitors_error = "no display";
  platform::fake::FakeScreenCapture failing(none);
  for (platform::ScreenCapture* screen :
       {static_cast<platform::ScreenCapture*>(&failing), static_cast<platform::ScreenCapture*>(nullptr)}) {
    EXPECT_EQ(base::json::dump(to_json(collect(system, screen))),
              R"({"osName":"unknown","osVersion":"unknown","hostname":"unknown","totalMemoryMb":8191,)"
              R"("cpuCount":1,"monitorCount":0,"hasVpn":false,"networkInterfaces":[]})");
  }
}

}  // namespace
}  // namespace ovaro::integrity::system_info
