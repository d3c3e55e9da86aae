#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

namespace ovaro::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOver&) const = default;
  friend void PrintTo(const HandOver& h, std::ostream* os) {
    *os << "args " << ::testing::PrintToString(h.args) << " cwd " << h.cwd;
  }
};

// What the primary received, in order.
class Deliveries {
 public:
  SingleInstance::OnSecondLaunch recorder() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(args), std::move(cwd)});
      arrived_.notify_all();
    };
  }
  // The next hand-over; the limit only keeps a broken guard from hanging the test.
  std::optional<HandOver> next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 30s, [&] { return !received_.empty(); })) return std::nullopt;
    auto first = std::move(received_.front());
    received_.pop_front();
    return first;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HandOver> received_;
};

// A peer of the primary's socket that sends what a test tells it to.
base::UniqueFd connect_to(const fs::path& socket_path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  return fd;
}

// Sends until done or the primary hangs up (no signal for the broken pipe).
void send_bytes(const base::UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether the primary has hung up, waiting up to `limit` for it.
bool hung_up(const base::UniqueFd& fd, std::chrono::milliseconds limit) {
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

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
  ASSERT_EQ(future.wait_for(testing::patience(std::chrono::seconds(30))), std::future_status::ready);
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

TEST_F(SingleInstanceTest, PeersSendingNothingOrHalfALineHoldUpNoOne) {
  Deliveries received;
  // A deadline no test will reach: whatever happens here happens while the slow peers are connected.
  auto first = SingleInstance::acquire(dir, "test.app", {}, "/", received.recorder(), 1h);
  ASSERT_TRUE(first && *first) << (first ? "handed over" : first.error());
  base::UniqueFd silent = connect_to(dir / "test.app.sock");
  base::UniqueFd half = connect_to(dir / "test.app.sock");
  send_bytes(half, R"({"args":["--slow"],)");

  auto second = SingleInstance::acquire(dir, "test.app", {"--background"}, "/home/x", nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->get(), nullptr);
  EXPECT_EQ(received.next(), (HandOver{{"--background"}, "/home/x"}));
  EXPECT_FALSE(hung_up(silent, 0ms));
  EXPECT_FALSE(hung_up(half, 0ms));
}

// A line within the byte limit whose arguments are 300,000 empty texts.
std::string many_arguments() {
  std::string args = R"("")";
  for (int n = 1; n < 300'000; ++n) args += R"(,"")";
  return R"({"cwd":"/","args":[)" + args + "]}\n";
}

TEST_F(SingleInstanceTest, APeerThatIsNoHandOverIsDroppedAndShowsNothing) {
  struct Case {
    const char* what;
    std::string sent;
    std::chrono::milliseconds deadline;  // short where only the deadline ends the connection
  };
  const Case cases[] = {
      {"nothing", "", 20ms},
      {"half a line", R"({"args":["--slow"],)", 20ms},
      {"a line that is no hand-over", "hello\n", 1h},
      {"more than any hand-over without an end", std::string((1 << 20) + 4096, 'x'), 1h},
      {"a hand-over of more values than anything received may hold", many_arguments(), 1h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Deliveries received;
    auto first = SingleInstance::acquire(dir, "test.app", {}, "/", received.recorder(), c.deadline);
    ASSERT_TRUE(first && *first);
    base::UniqueFd peer = connect_to(dir / "test.app.sock");
    send_bytes(peer, c.sent);
    EXPECT_TRUE(hung_up(peer, 30s));

    // Hand-overs are delivered one at a time in the order they came: the peer's would be first.
    ASSERT_TRUE(SingleInstance::acquire(dir, "test.app", {"--real"}, "/", nullptr));
    EXPECT_EQ(received.next(), (HandOver{{"--real"}, "/"}));
  }
}

}  // namespace
}  // namespace ovaro::platform::linux_
