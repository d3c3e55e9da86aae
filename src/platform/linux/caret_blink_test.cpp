#include "platform/linux/caret_blink.h"

#include <gtest/gtest.h>

namespace ovaro::platform::linux_ {
namespace {

TEST(CaretBlink, TheWebViewBlinksOnlyWhereTheDesktopNeverStopsBlinking) {
  struct Case {
    bool desktop_blinks;
    int timeout_seconds;
    bool blinks;
  };
  const Case cases[] = {
      {true, 10, false},                   // GTK's default: blink for 10 s, then stay drawn
      {true, G_MAXINT / 1000 - 1, false},  // the longest timeout GTK's fields still honour
      {true, G_MAXINT / 1000, true},       // from here on GTK's fields blink for ever
      {true, G_MAXINT, true},              // the setting's own maximum
      {false, G_MAXINT, false},            // no blink at all
      {false, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_caret_blinks(c.desktop_blinks, c.timeout_seconds), c.blinks)
        << "blink " << c.desktop_blinks << ", timeout " << c.timeout_seconds;
}

}  // namespace
}  // namespace ovaro::platform::linux_
