#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json.h"

namespace ovaro::platform::linux_ {
namespace {

namespace json = base::json;

std::string errno_text(std::string_view step) { return std::string(step) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return fail("single instance: socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The primary may hold the lock a moment before it listens, so a second launch retries briefly.
Status hand_over(const sockaddr_un& addr, const std::vector<std::string>& args, const std::string& cwd) {
  std::string message = json::dump(json::Json{{"args", args}, {"cwd", cwd}}) + "\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("single instance: socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, message);
      ::close(fd);
      if (sent) return {};
      return fail(errno_text("single instance: send"));
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) return fail(errno_text("single instance: connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                                const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd,
                                                                OnSecondLaunch on_second) {
  auto lock_path = runtime_dir / (identifier + ".lock");
  auto socket_path = runtime_dir / (identifier + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(errno_text("single instance: " + lock_path.string()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return fail(errno_text("single instance: lock"));
    if (auto sent = hand_over(*addr, args, cwd); !sent) return fail(sent.error());
    return std::unique_ptr<SingleInstance>();
  }

  // Holding the lock makes any socket file left there a stale one from an ended instance.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    auto error = errno_text("single instance: listen");
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail(error);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path, std::move(on_second)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                               OnSecondLaunch on_second)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), on_second_(std::move(on_second)) {
  listener_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  listener_.join();
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

void SingleInstance::listen_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string message;
    char buffer[4096];
    ssize_t n;
    // A peer that sends nothing useful is dropped after a short wait instead of blocking the listener.
    pollfd c{fd, POLLIN, 0};
    while (message.find('\n') == std::string::npos && ::poll(&c, 1, 1000) > 0 &&
           (n = ::read(fd, buffer, sizeof buffer)) > 0 && message.size() < 1 << 20)
      message.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    auto parsed = json::parse(message.substr(0, message.find('\n')));
    std::vector<std::string> args;
    std::string cwd;
    if (parsed && parsed->is_object()) {
      try {
        args = parsed->value("args", std::vector<std::string>{});
        cwd = parsed->value("cwd", std::string{});
      } catch (const json::Json::exception&) {
      }
    }
    // The running instance only shows its window; what the second launch sent is not acted on.
    if (on_second_) on_second_(std::move(args), std::move(cwd));
  }
}

}  // namespace ovaro::platform::linux_
