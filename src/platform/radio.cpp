#include "platform/radio.h"

#include <algorithm>
#include <cctype>

namespace ovaro::platform {
namespace {

bool same_bssid(const std::string& a, const std::string& b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

void merge_connected(std::vector<ScannedNetwork>& networks, const ScannedNetwork& connected) {
  auto listed =
      std::ranges::find_if(networks, [&](const ScannedNetwork& n) { return same_bssid(n.bssid, connected.bssid); });
  if (listed == networks.end()) {
    networks.insert(networks.begin(), connected);
    return;
  }
  if (listed->channel.empty()) listed->channel = connected.channel;
  if (listed->signal.empty() || listed->signal == "0") listed->signal = connected.signal;
}

}  // namespace ovaro::platform
