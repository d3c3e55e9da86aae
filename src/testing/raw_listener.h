#pragma once
// A bare TCP listener on 127.0.0.1 with a port of its own that speaks no protocol: it takes every
// connection, keeps the first bytes the peer sends and hangs up, with a close or a reset. A test points an
// address of a protocol the program must never speak at it and then reads whether anything arrived, or
// points a service's address at it as a service that drops every connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovaro::testing {

class RawListener {
 public:
  enum class HangUp {
    Close,  // the peer reads the end of the stream
    Reset,  // the peer reads "connection reset"
  };

  explicit RawListener(HangUp hang_up = HangUp::Close) : hang_up_(hang_up) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("raw listener: no port");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawListener() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every connection so far, as the bytes its peer sent before the listener hung up. A connection still
  // waiting in the queue is counted too, so a caller that has its answer sees every connection it made.
  std::vector<std::string> received() {
    take_waiting(0);
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) take_waiting(100);
  }

  // Takes the connections that wait, waiting up to `wait_ms` for the first.
  void take_waiting(int wait_ms) {
    std::lock_guard serving(serving_);
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, wait_ms) > 0) {
      int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string bytes;
      // The peer writes its request at once; a short look at what came is all this listener needs.
      pollfd readable{peer, POLLIN, 0};
      char buffer[4096];
      if (::poll(&readable, 1, 1000) > 0) {
        auto n = ::read(peer, buffer, sizeof buffer);
        if (n > 0) bytes.assign(buffer, static_cast<std::size_t>(n));
      }
      if (hang_up_ == HangUp::Reset) {
        const linger abort_at_close{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
      }
      ::close(peer);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(bytes));
      wait_ms = 0;
    }
  }

  HangUp hang_up_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex serving_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace ovaro::testing
