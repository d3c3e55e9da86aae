#pragma once
// Things that are not regular files, planted where the program expects one of its data files, and a way
// to call something on them that must answer at once. A plain open of a named pipe waits for the pipe's
// other end, so a call that opens one without care never returns by itself.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace ovaro::testing {

enum class Special { Pipe, Socket };

inline const char* name_of(Special kind) { return kind == Special::Pipe ? "named pipe" : "socket"; }

// Makes `path` (and its missing folders) a named pipe or a bound Unix socket. A socket's file stays
// after its descriptor is closed.
inline void plant(Special kind, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (kind == Special::Pipe) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + path.string());
  std::strcpy(address.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("bind " + path.string());
}

// Runs `call` on a thread of its own and answers its result, or nothing when it is still waiting after
// a deadline that only a call stuck in an open of `planted` misses. A stuck call is then let go by
// opening the pipe's other end (read and write at once, which never waits), again for every further open
// it makes, so the test fails instead of hanging.
template <class Call>
auto answered_at_once(const std::filesystem::path& planted, Call call) -> std::optional<decltype(call())> {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return running.get();
  // A writer let go may find the pipe closed again before it wrote; that must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int other_end = ::open(planted.c_str(), O_RDWR | O_NONBLOCK);
    if (other_end >= 0) ::close(other_end);
  }
  return std::nullopt;
}

}  // namespace ovaro::testing
