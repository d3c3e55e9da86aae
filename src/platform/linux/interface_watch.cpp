/*
 * Listens on a route netlink socket and calls back when an interface or address may have changed.
 * `watch_interfaces` opens and subscribes the socket and hands it, with an eventfd for stopping,
 * to a `NetlinkWatch`, whose thread polls both. When the socket wakes it, the thread empties the
 * queue, puts each batch through `tells_interface_change` and calls `changed` at most once for the
 * whole burst. The callback runs on that thread, and destroying the watch waits for it to end.
 */
#include "platform/linux/interface_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/file.h"

namespace ovaro::platform::linux_ {
namespace {

// Needs a message whose stated length already lies within the batch, as the caller checks. One too
// short for its link header gives false, so the caller counts it as a change.
bool is_wireless_event(const nlmsghdr* message) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
  int left = static_cast<int>(IFLA_PAYLOAD(message));
  // `RTA_OK` stops at an attribute that claims more than `left`, and `RTA_NEXT` takes each one's
  // aligned size off `left`.
  for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
    if (attribute->rta_type == IFLA_WIRELESS) return true;
  return false;
}

class NetlinkWatch final : public InterfaceWatch {
 public:
  NetlinkWatch(base::UniqueFd socket, base::UniqueFd stop, std::function<void()> changed)
      : socket_(std::move(socket)),
        stop_(std::move(stop)),
        thread_([this, changed = std::move(changed)] { run(changed); }) {}
  ~NetlinkWatch() override {
    const std::uint64_t one = 1;
    // An eventfd's counter cannot overflow from one write; the thread ends on the first.
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    // Waits for a callback still running, so `changed` must not destroy its own watch.
    thread_.join();
  }

 private:
  void run(const std::function<void()>& changed) {
    std::array<pollfd, 2> waits{pollfd{socket_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    // Sized for a batch of the kernel's messages; a longer one is cut, and a cut batch counts as a change.
    alignas(nlmsghdr) std::array<unsigned char, 16384> batch{};
    while (true) {
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at before the socket, so notices still queued at destruction are dropped.
      if (waits[1].revents != 0) return;
      bool change = false;
      // Reads until the queue is empty, so a burst of notices ends in one callback.
      while (true) {
        sockaddr_nl sender{};
        socklen_t sender_size = sizeof sender;
        // `MSG_TRUNC` makes the call return the message's full length even when it exceeds the
        // buffer, which is how a cut batch is noticed below. `MSG_DONTWAIT` ends the loop with an
        // error once nothing is queued.
        const ssize_t got = ::recvfrom(socket_.get(), batch.data(), batch.size(), MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (got < 0) {
          if (errno == EINTR) continue;
          // Notices lost to a full receive buffer may have held a change.
          if (errno == ENOBUFS) change = true;
          break;
        }
        if (sender.nl_pid != 0) continue;  // only the kernel speaks of its interfaces
        if (static_cast<std::size_t>(got) > batch.size()) {
          change = true;
          continue;
        }
        change = change || tells_interface_change({batch.data(), static_cast<std::size_t>(got)});
      }
      if (change) changed();
    }
  }

  base::UniqueFd socket_;
  base::UniqueFd stop_;
  // Declared last: the thread uses both descriptors, so they must be set before it starts.
  std::thread thread_;
};

}  // namespace

bool tells_interface_change(std::span<const unsigned char> batch) {
  // Each message's length is checked against what is left of the batch before it is read.
  for (std::size_t at = 0; batch.size() - at >= sizeof(nlmsghdr);) {
    const auto* message = reinterpret_cast<const nlmsghdr*>(batch.data() + at);
    if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > batch.size() - at) return false;
    // The last message may come without its padding. With 33 bytes left and a length of 33,
    // aligning gives 36; without the minimum, `at` would pass the end and the unsigned
    // `batch.size() - at` would wrap to a huge number.
    at += std::min<std::size_t>(NLMSG_ALIGN(message->nlmsg_len), batch.size() - at);
    switch (message->nlmsg_type) {
      case RTM_NEWLINK:
        if (!is_wireless_event(message)) return true;
        break;
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR: return true;
      default: break;
    }
  }
  return false;
}

std::unique_ptr<InterfaceWatch> watch_interfaces(std::function<void()> changed) {
  base::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  // Subscribed from here on: notices that come before the thread first polls wait in the socket's
  // queue.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
  base::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) return nullptr;
  return std::make_unique<NetlinkWatch>(std::move(socket), std::move(stop), std::move(changed));
}

}  // namespace ovaro::platform::linux_
