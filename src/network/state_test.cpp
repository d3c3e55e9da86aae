#include "network/state.h"

#include <gtest/gtest.h>

#include "platform/fake/system_info.h"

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

}  // namespace
}  // namespace ovaro::network
