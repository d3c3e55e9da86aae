#include "platform/linux/libnotify_notifier.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

TEST(LibnotifyNotifier, NoNotificationServiceIsAClearError) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  LibnotifyNotifier notifier("Ovaro Student", "");
  auto shown = notifier.show({"Ovaro Student", "Your answers are saved"});
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("notification: ")) << shown.error();
}

}  // namespace
}  // namespace ovaro::platform::linux_
