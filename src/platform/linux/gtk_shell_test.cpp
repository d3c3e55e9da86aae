#include "platform/linux/gtk_shell.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/linux/single_instance.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

TEST(GtkShell, ASecondLaunchWithoutADisplayHandsOverToTheRunningProgram) {
  testing::TempDir runtime;
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  config::Context context;
  context.identifier = "test.ovaro";
  context.product_name = "Ovaro Test";

  std::promise<std::vector<std::string>> received;
  auto running = SingleInstance::acquire(runtime.path(), context.identifier, {}, "/",
                                         [&](std::vector<std::string> args, std::string) { received.set_value(args); });
  ASSERT_TRUE(running && *running);

  auto shell = make_gtk_shell({"ovaro-student", "--background"}, {});
  shell->add_plugin({PluginKind::SingleInstance, {}, {}});
  auto built = shell->build(context);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(shell->run({}), 0);

  auto args = received.get_future();
  ASSERT_EQ(args.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(args.get(), (std::vector<std::string>{"ovaro-student", "--background"}));
}

}  // namespace
}  // namespace ovaro::platform::linux_
