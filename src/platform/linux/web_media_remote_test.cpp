#include "platform/linux/web_media_remote.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

// The remote named for the web view stays this program's own: a program the desktop opens for it (as the
// browser for a link) gets the environment it would have had without it.
TEST(WebMediaRemote, AProgramOpenedForThisOneDoesNotInheritTheWebViewsRemote) {
  testing::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  keep_web_media_off_pipewire();
  ASSERT_STREQ(std::getenv("PIPEWIRE_REMOTE"), "ovaro-student-no-pipewire");

  testing::TempDir dir;
  const auto program = dir / "opener", record = dir / "remote";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\nprintf '%s' \"${PIPEWIRE_REMOTE-none}\" > " + record.string() +
                                            ".part && mv " + record.string() + ".part " + record.string() + "\n"));
  ::chmod(program.c_str(), 0755);
  GError* error = nullptr;
  GAppInfo* opener = g_app_info_create_from_commandline(program.c_str(), "opener", G_APP_INFO_CREATE_NONE, &error);
  ASSERT_NE(opener, nullptr) << (error ? error->message : "");
  GAppLaunchContext* context = launch_context_for_other_programs();
  const bool launched = g_app_info_launch(opener, nullptr, context, &error);
  g_object_unref(context);
  g_object_unref(opener);
  ASSERT_TRUE(launched) << (error ? error->message : "");
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(base::read_file(record).value_or(""), "none");
}

}  // namespace
}  // namespace ovaro::platform::linux_
