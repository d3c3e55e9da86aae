#include "platform/linux/libnotify_notifier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "config/resource_dir.h"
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

// A private session bus with a mock notification daemon on it, announcing `capabilities` (the
// daemon's own set when empty): what the desktop would show is what the daemon was asked to show.
struct MockDaemon {
  testing::TempDir dir;
  std::string address = "unix:path=" + (dir / "bus").string();
  Child bus{{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}};
  std::optional<testing::ScopedEnv> session;
  std::optional<Child> daemon;
  std::filesystem::path log = dir / "daemon.log";

  explicit MockDaemon(const std::string& capabilities = "") {
    if (!bus.started() || !testing::eventually([&] { return std::filesystem::exists(dir / "bus"); })) return;
    session.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    std::vector<std::string> argv{"/usr/bin/python3",    "-m", "dbusmock",  "--template",
                                  "notification_daemon", "-l", log.string()};
    if (!capabilities.empty()) argv.insert(argv.end(), {"-p", "{\"capabilities\": \"" + capabilities + "\"}"});
    daemon.emplace(argv);
  }
  bool ready() const { return session && daemon && daemon->started(); }
  // The daemon owns its name a moment after it starts; until then the bus answers that nobody does.
  // The notice is shown once more after the first that got through, and that second call is answered: the
  // first may have raced the daemon's start (its capabilities not yet readable).
  std::string shown(LibnotifyNotifier& notifier, const Notification& notice) {
    if (!testing::eventually([&] { return notifier.show(notice).has_value(); })) return "not shown";
    if (!testing::eventually([&] { return file_text(log).find("Notify") != std::string::npos; }))
      return "no call logged";
    const auto before = file_text(log).size();
    if (!notifier.show(notice)) return "not shown again";
    if (!testing::eventually([&] { return file_text(log).find("Notify", before) != std::string::npos; }))
      return "no second call logged";
    return file_text(log).substr(before);
  }
};

TEST(LibnotifyNotifier, TheDaemonGetsTitleBodyIconAndCategory) {
  MockDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto resources = config::resource_dir::resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  const auto icon = (*resources / "icons" / "icon.png").string();
  ASSERT_TRUE(std::filesystem::is_regular_file(icon)) << "the icon ships in the build tree";

  LibnotifyNotifier notifier("Ovaro Student", "");
  auto call = daemon.shown(notifier, {"Ovaro Student", "Grade posted: Biology Midterm, 17.5/20", "assessment", icon});
  EXPECT_NE(call.find("\"Ovaro Student\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"Grade posted: Biology Midterm, 17.5/20\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"" + icon + "\""), std::string::npos) << call;
  EXPECT_NE(call.find("assessment"), std::string::npos) << "the kind as category: " << call;
}

// Course titles and comments come from the service: a server that reads markup gets them escaped, so
// that no tag or entity of theirs takes effect; a server that shows plain text gets them as they are.
// One daemon a process: a session bus that goes away would take a process still attached to it along.
// The names stay short: the bus's socket path lies below a folder named after the test.
const std::string kServiceText = R"(New comment on <a href="https://x.test">Quiz</a>: "<b>5 > 4</b> & 'so'")";

struct MarkupCase {
  const char* capabilities;  // empty: the daemon's own set, "body-markup" among them
  std::string shown;
};

void PrintTo(const MarkupCase& c, std::ostream* out) {
  *out << (*c.capabilities ? c.capabilities : "default capabilities");
}

class ServiceText : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(ServiceText, EscapedForMarkup) {
  MockDaemon daemon(GetParam().capabilities);
  ASSERT_TRUE(daemon.ready());
  LibnotifyNotifier notifier("Ovaro Student", "");
  auto call = daemon.shown(notifier, {"Ovaro Student", kServiceText, "assessment"});
  EXPECT_NE(call.find("\"" + GetParam().shown + "\""), std::string::npos) << call;
}

INSTANTIATE_TEST_SUITE_P(
    LibnotifyNotifier, ServiceText,
    ::testing::Values(
        MarkupCase{
            "",
            R"(New comment on &lt;a href=&quot;https://x.test&quot;&gt;Quiz&lt;/a&gt;: &quot;&lt;b&gt;5 &gt; 4&lt;/b&gt; &amp; &apos;so&apos;&quot;)"},
        MarkupCase{"body", kServiceText}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) {
      return std::string(*info.param.capabilities ? "PlainServer" : "MarkupServer");
    });

}  // namespace
}  // namespace ovaro::platform::linux_
