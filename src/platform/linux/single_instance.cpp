#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>

#include "base/json.h"

namespace ovaro::platform::linux_ {
namespace {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

// A hand-over is one short line; a peer that sends more without ending it is cut off.
constexpr std::size_t kMaxMessageBytes = 1 << 20;

std::string errno_text(std::string_view step) { return std::string(step) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return fail("single instance: socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// The primary may hold the lock a moment before it listens, so a second launch retries briefly.
Status hand_over(const sockaddr_un& addr, const std::vector<std::string>& args, const std::string& cwd) {
  std::string message = json::dump(json::Json{{"args", args}, {"cwd", cwd}}) + "\n";
  auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail(errno_text("single instance: socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      if (auto sent = base::write_all(std::move(fd), message); !sent)
        return fail("single instance: send", sent.error());
      return {};
    }
    if (Clock::now() > deadline) return fail(errno_text("single instance: connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One accepted connection, read as its bytes come until its line is complete or its time is up.
struct Client {
  base::UniqueFd fd;
  Clock::time_point deadline;
  std::string received;
};

// The wait until the nearest deadline, rounded up so that poll never returns just before it; -1 (no
// timeout at all) while nobody is connected.
int poll_timeout(const std::list<Client>& clients, Clock::time_point now) {
  if (clients.empty()) return -1;
  auto nearest = std::ranges::min_element(clients, {}, &Client::deadline)->deadline;
  if (nearest <= now) return 0;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
  return static_cast<int>(std::min<std::int64_t>(wait, INT32_MAX));
}

// Reads what the client has sent; true once the client is finished with (a full line, its end, an
// error, or too much).
bool read_some(Client& client) {
  char buffer[4096];
  ssize_t n = ::read(client.fd.get(), buffer, sizeof buffer);
  if (n < 0) return errno != EINTR && errno != EAGAIN;
  if (n == 0) return true;
  client.received.append(buffer, static_cast<size_t>(n));
  return client.received.find('\n') != std::string::npos || client.received.size() > kMaxMessageBytes;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                                const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd, OnSecondLaunch on_second,
                                                                std::chrono::milliseconds client_deadline) {
  auto lock_path = runtime_dir / (identifier + ".lock");
  auto socket_path = runtime_dir / (identifier + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  base::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return fail(errno_text("single instance: " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text("single instance: lock"));
    lock = base::UniqueFd();
    if (auto sent = hand_over(*addr, args, cwd); !sent) return fail(sent.error());
    return std::unique_ptr<SingleInstance>();
  }

  // Holding the lock makes any socket file left there a stale one from an ended instance.
  ::unlink(socket_path.c_str());
  base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return fail(errno_text("single instance: listen"));
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return fail(errno_text("single instance: eventfd"));
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), std::move(listener), std::move(wake),
                                                            socket_path, std::move(on_second), client_deadline));
}

SingleInstance::SingleInstance(base::UniqueFd lock, base::UniqueFd listener, base::UniqueFd wake,
                               std::filesystem::path socket_path, OnSecondLaunch on_second,
                               std::chrono::milliseconds client_deadline)
    : lock_(std::move(lock)),
      listen_(std::move(listener)),
      wake_(std::move(wake)),
      socket_path_(std::move(socket_path)),
      on_second_(std::move(on_second)),
      client_deadline_(client_deadline) {
  listener_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  std::uint64_t one = 1;
  // An eventfd write of 8 bytes cannot be short; it fails only past its counter's limit, never here.
  (void)::write(wake_.get(), &one, sizeof one);
  listener_.join();
  ::unlink(socket_path_.c_str());
}

// Sleeps in poll until a connection, a client's bytes, a client's deadline or the end: nothing wakes
// it while nobody connects.
void SingleInstance::listen_loop() {
  std::list<Client> clients;
  std::vector<pollfd> watched;
  for (;;) {
    watched.assign({{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}});
    for (const auto& client : clients) watched.push_back({client.fd.get(), POLLIN, 0});
    int ready = ::poll(watched.data(), watched.size(), poll_timeout(clients, Clock::now()));
    if (ready < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) return;

    auto now = Clock::now();
    auto polled = watched.begin() + 2;
    for (auto it = clients.begin(); it != clients.end(); ++polled) {
      bool finished = polled->revents != 0 && read_some(*it);
      if (finished) {
        auto end = it->received.find('\n');
        if (end != std::string::npos) deliver(std::string_view(it->received).substr(0, end));
      }
      it = finished || it->deadline <= now ? clients.erase(it) : std::next(it);
    }
    if (watched[1].revents != 0) {
      for (;;) {
        base::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) break;
        clients.push_back({std::move(fd), now + client_deadline_, {}});
      }
    }
  }
}

// Only a complete hand-over counts: a connection that sends nothing useful shows no window.
void SingleInstance::deliver(std::string_view line) {
  auto parsed = json::parse_received(line);
  if (!parsed || !parsed->is_object()) return;
  std::vector<std::string> args;
  std::string cwd;
  try {
    args = parsed->value("args", std::vector<std::string>{});
    cwd = parsed->value("cwd", std::string{});
  } catch (const json::Json::exception&) {
    return;
  }
  // The running instance only shows its window; what the second launch sent is not acted on.
  if (on_second_) on_second_(std::move(args), std::move(cwd));
}

}  // namespace ovaro::platform::linux_
