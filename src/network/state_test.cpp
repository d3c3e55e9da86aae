#include "network/state.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/fake/system_info.h"
#include "testing/eventually.h"

namespace ovaro::network {
namespace {

// The process-wide values as at start, whatever a test left behind.
struct NetworkState : ::testing::Test {
  void TearDown() override {
    QUALITY = kOnline;
    if (auto held = CONNECTION_TYPE.lock()) **held = std::nullopt;
  }
};

TEST_F(NetworkState, TheQualityIndexGivesTheRecord) {
  const std::tuple<std::uint8_t, bool, const char*> cases[] = {
      {0, true, "online"}, {1, true, "unstable"}, {2, false, "offline"}};
  for (const auto& [index, online, quality] : cases) {
    auto state = build_state(index, "wifi");
    EXPECT_EQ(state.is_online, online);
    EXPECT_EQ(state.quality, quality);
    EXPECT_EQ(state.connection_type, "wifi");
  }
  EXPECT_EQ(base::json::dump(to_json(build_state(1, "ethernet"))),
            R"({"is_online":true,"connection_type":"ethernet","quality":"unstable"})");
}

TEST_F(NetworkState, ReadsOnlineAndUnknownBeforeTheFirstTickAndAnyOtherByteAsOffline) {
  auto start = get_network_state();
  EXPECT_EQ(base::json::dump(to_json(start)), R"({"is_online":true,"connection_type":"unknown","quality":"online"})");

  QUALITY = 7;
  if (auto held = CONNECTION_TYPE.lock()) **held = "none";
  auto state = get_network_state();
  EXPECT_EQ(state.quality, "offline");
  EXPECT_FALSE(state.is_online);
  EXPECT_EQ(state.connection_type, "none");
}

TEST(ConnectionType, InterfacesWithTrafficDecideByName) {
  using platform::NetworkInterface;
  struct Case {
    std::vector<NetworkInterface> interfaces;
    bool active;
    std::string type;
  };
  const Case cases[] = {
      {{{"lo", 10, 10}, {"en0", 10, 10}}, true, "ethernet"},
      {{{"utun3", 10, 0}}, true, "other"},
      {{{"Wi-Fi", 1, 1}, {"en0", 1, 1}}, true, "ethernet"},  // the last one met decides
      {{{"en0", 1, 1}, {"Wi-Fi", 1, 1}}, true, "wifi"},
      {{{"wlan0", 0, 1}, {"tun0", 1, 0}}, true, "wifi"},  // "other" never replaces a match
      {{{"en1", 0, 0}}, false, "none"},                   // no traffic, no interface
      {{{"Loopback Pseudo-Interface 1", 5, 5}}, false, "none"},
      {{{"lo0", 5, 5}}, true, "other"},  // only "lo" itself is the loopback by name
      {{}, false, "none"},
      // Linux's names: the kind is the prefix.
      {{{"wlp2s0", 1, 1}}, true, "wifi"},
      {{{"wlan0", 1, 1}}, true, "wifi"},
      {{{"enp3s0", 1, 1}}, true, "ethernet"},
      {{{"eno1", 1, 1}}, true, "ethernet"},
      {{{"ens33", 1, 1}}, true, "ethernet"},
      {{{"enx001122334455", 1, 1}}, true, "ethernet"},
      {{{"eth0", 1, 1}}, true, "ethernet"},
      {{{"enp3s0", 1, 1}, {"wlp2s0", 1, 1}}, true, "wifi"},      // the last one met decides, as above
      {{{"wwan0", 1, 1}}, true, "other"},                        // a modem is neither
      {{{"virbr0", 1, 1}, {"tap-wl-en", 1, 1}}, true, "other"},  // "wl" or "en" inside a name is no prefix
      {{{"tailscale0", 1, 1}}, true, "other"},
  };
  for (const auto& c : cases) {
    platform::fake::FakeSystemInfo system;
    system.set_interfaces(c.interfaces);
    auto [active, type] = detect_connection_type(system);
    EXPECT_EQ(active, c.active) << c.interfaces.size() << " " << c.type;
    EXPECT_EQ(type, c.type);
  }
}

// The wait for the network to come back ends at the first announcement after the count it was given that
// leaves the network online, at once when that came already; a wake-up left by an announcement counted
// before, or one that leaves the network unstable or offline, does not end it.
TEST_F(NetworkState, TheWaitForTheNetworkEndsOnlyWhenItIsBackOnline) {
  using namespace std::chrono_literals;
  using base::PauseEnd;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> before;  // announced before the count is read
    std::vector<std::uint8_t> after;   // announced once the wait has begun
    PauseEnd end;                      // before the pause runs out
  };
  const Case cases[] = {
      {"nothing announced", {}, {}, PauseEnd::Elapsed},
      {"online announced before", {kOnline}, {}, PauseEnd::Elapsed},
      {"offline announced meanwhile", {}, {kOffline}, PauseEnd::Elapsed},
      {"unstable announced meanwhile", {}, {kUnstable}, PauseEnd::Elapsed},
      {"offline then online announced meanwhile", {}, {kOffline, kOnline}, PauseEnd::Woken},
  };
  for (const auto& [what, before, after, end] : cases) {
    SCOPED_TRACE(what);
    base::ManualClock clock;
    QUALITY = kOnline;
    const auto announce = [](std::uint8_t quality) {
      QUALITY = quality;
      QUALITY_CHANGES.announce();
    };
    for (auto quality : before) announce(quality);
    const auto seen = QUALITY_CHANGES.count();
    auto waited = std::async(std::launch::async, [&] { return pause_until_back_online(clock, 5s, seen, {}); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    for (auto quality : after) {
      announce(quality);
      if (quality != kOnline) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
      }
    }
    if (end == PauseEnd::Elapsed) {
      EXPECT_EQ(clock.sleepers(), 1u) << "the wait ended before its pause ran out";
      clock.advance(5s);
    }
    ASSERT_EQ(waited.wait_for(::ovaro::testing::patience(30s)), std::future_status::ready);
    EXPECT_EQ(waited.get(), end);
  }
  // Back online before the wait begins: it does not begin.
  base::ManualClock clock;
  const auto seen = QUALITY_CHANGES.count();
  QUALITY = kOnline;
  QUALITY_CHANGES.announce();
  EXPECT_EQ(pause_until_back_online(clock, 5s, seen, {}), PauseEnd::Woken);
}

}  // namespace
}  // namespace ovaro::network
