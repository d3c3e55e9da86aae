#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include "testing/temp_dir.h"

#include <fstream>
#include <future>

namespace ovaro::platform::linux_ {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  const fs::path& dir = temp.path();
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndEnds) {
  std::promise<std::pair<std::vector<std::string>, std::string>> received;
  auto first = SingleInstance::acquire(dir, "test.app", {}, "/", [&](std::vector<std::string> args, std::string cwd) {
    received.set_value({std::move(args), std::move(cwd)});
  });
  ASSERT_TRUE(first);
  ASSERT_NE(first->get(), nullptr);

  auto second = SingleInstance::acquire(dir, "test.app", {"--background"}, "/home/x", nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->get(), nullptr);  // handed over: the caller ends

  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [args, cwd] = future.get();
  EXPECT_EQ(args, std::vector<std::string>{"--background"});
  EXPECT_EQ(cwd, "/home/x");
}

TEST_F(SingleInstanceTest, AStaleSocketFromAnEndedInstanceIsReplaced) {
  { auto ended = SingleInstance::acquire(dir, "test.app", {}, "/", nullptr); }
  std::ofstream(dir / "test.app.sock") << "stale";
  auto next = SingleInstance::acquire(dir, "test.app", {}, "/", nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->get(), nullptr);
}

}  // namespace
}  // namespace ovaro::platform::linux_
