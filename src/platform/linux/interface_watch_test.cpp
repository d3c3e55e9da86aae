/*
 * Checks the batch parser on hand-built messages, then the whole watch against the real kernel.
 * `message` and `batch` lay out bytes as netlink does, so the table of cases needs no socket. The
 * second test works in a thread with a network namespace of its own, brings `lo` up there and
 * waits for the callback; it is skipped where such a namespace is not allowed.
 */
#include "platform/linux/interface_watch.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "testing/eventually.h"

namespace ovaro::platform::linux_ {
namespace {

// One route netlink message of `type`; a link message may carry a wireless driver's event.
std::vector<unsigned char> message(std::uint16_t type, bool wireless = false) {
  // Address and link messages have headers of different sizes: 8 bytes against 16, after the 16 of
  // `nlmsghdr`.
  const std::size_t body = type == RTM_NEWADDR || type == RTM_DELADDR ? sizeof(ifaddrmsg) : sizeof(ifinfomsg);
  const std::size_t attribute = wireless ? RTA_SPACE(4) : 0;
  std::vector<unsigned char> bytes(NLMSG_SPACE(body) + attribute);
  auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
  // A plain link message is 16 + 16 = 32 bytes long; with the wireless attribute, 4 bytes of
  // header and 4 of payload, it is 40.
  header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body) + attribute);
  header->nlmsg_type = type;
  if (wireless) {
    auto* extra = reinterpret_cast<rtattr*>(bytes.data() + NLMSG_SPACE(body));
    extra->rta_len = RTA_LENGTH(4);
    extra->rta_type = IFLA_WIRELESS;
  }
  return bytes;
}

// Messages can be joined end to end because `message` pads each to netlink's alignment: two
// wireless events of 40 bytes put the second at offset 40.
std::vector<unsigned char> batch(std::initializer_list<std::vector<unsigned char>> messages) {
  std::vector<unsigned char> all;
  for (const auto& one : messages) all.insert(all.end(), one.begin(), one.end());
  return all;
}

TEST(InterfaceWatch, OnlyNoticesOfInterfacesAndAddressesAreChanges) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool change;
  };
  auto cut = message(RTM_NEWADDR);
  // 20 bytes remain of a message that states 24: enough for the header to be read, too few for the
  // length check to pass.
  cut.resize(cut.size() - 4);  // its length says more than came
  const Case cases[] = {
      {"a link's state", message(RTM_NEWLINK), true},
      {"a link gone", message(RTM_DELLINK), true},
      {"an address added", message(RTM_NEWADDR), true},
      {"an address gone", message(RTM_DELADDR), true},
      {"a wireless driver's event", message(RTM_NEWLINK, true), false},
      {"a route", message(RTM_NEWROUTE), false},
      {"two wireless events", batch({message(RTM_NEWLINK, true), message(RTM_NEWLINK, true)}), false},
      {"a wireless event, then an address", batch({message(RTM_NEWLINK, true), message(RTM_NEWADDR)}), true},
      {"a message cut short", cut, false},
      {"nothing", {}, false},
  };
  for (const auto& [what, bytes, change] : cases) EXPECT_EQ(tells_interface_change(bytes), change) << what;
}

// The kernel's own notice reaches the watch: in a network namespace of the test's own, bringing its loopback
// device up is a link changing state.
TEST(InterfaceWatch, TheKernelsNoticeOfALinkComingUpIsTold) {
  // Atomic because the watch's thread adds to it while the test's own threads read it.
  std::atomic<int> told{0};
  std::string skipped;
  std::string failed;
  // `unshare` moves only the calling thread, so the rest of the test process keeps its network.
  // The outcome is carried out in strings, read after the join, because `GTEST_SKIP` returns from
  // the function it stands in and must be in the test body.
  std::thread in_own_namespace([&] {
    // The namespace is this thread's alone; the watch's socket is made in it.
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("no network namespace of its own here: ") + std::strerror(errno);
      return;
    }
    auto watch = watch_interfaces([&] { ++told; });
    if (!watch) {
      failed = "no watch";
      return;
    }
    // Any socket serves for interface requests, but it must be made after `unshare`: it belongs to
    // the namespace it was created in, and so reaches that one's `lo`.
    base::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
      failed = std::string("read lo: ") + std::strerror(errno);
      return;
    }
    // The flags were read first so that setting this one leaves the others as they are.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) {
      failed = std::string("bring lo up: ") + std::strerror(errno);
      return;
    }
    if (!ovaro::testing::eventually([&] { return told.load() > 0; })) failed = "the change was not told";
  });
  in_own_namespace.join();
  // Comes before the expectations, since a skipped run has `told` at 0 and would fail the last
  // one.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(failed, "");
  EXPECT_GE(told.load(), 1);
}

}  // namespace
}  // namespace ovaro::platform::linux_
