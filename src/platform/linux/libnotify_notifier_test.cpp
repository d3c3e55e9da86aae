#include "platform/linux/libnotify_notifier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "resource_dir.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

extern char** environ;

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

// A program this test starts, and ends by its own process id.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private session bus with a mock notification daemon on it: what the desktop would show is what the
// daemon was asked to show.
TEST(LibnotifyNotifier, TheDaemonGetsTitleBodyIconAndCategory) {
  testing::TempDir dir;
  const auto address = "unix:path=" + (dir / "bus").string();
  Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  ASSERT_TRUE(bus.started());
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir / "bus"); }));
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);
  const auto log = dir / "daemon.log";
  Child daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string()});
  ASSERT_TRUE(daemon.started());

  auto resources = resources::resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  const auto icon = (*resources / "icons" / "icon.png").string();
  ASSERT_TRUE(std::filesystem::is_regular_file(icon)) << "the icon ships in the build tree";

  LibnotifyNotifier notifier("Ovaro Student", "");
  const Notification notice{"Ovaro Student", "Grade posted: Biology Midterm, 17.5/20", "assessment", icon};
  // The daemon owns its name a moment after it starts; until then the bus answers that nobody does.
  ASSERT_TRUE(testing::eventually([&] { return notifier.show(notice).has_value(); }));
  ASSERT_TRUE(testing::eventually([&] { return file_text(log).find("Notify") != std::string::npos; }));
  auto call = file_text(log);
  EXPECT_NE(call.find("\"Ovaro Student\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"Grade posted: Biology Midterm, 17.5/20\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"" + icon + "\""), std::string::npos) << call;
  EXPECT_NE(call.find("assessment"), std::string::npos) << "the kind as category: " << call;
}

}  // namespace
}  // namespace ovaro::platform::linux_
