#include "network/state.h"

namespace ovaro::network {

std::atomic<std::uint8_t> QUALITY{kOnline};
base::PoisonMutex<std::optional<std::string>> CONNECTION_TYPE;
std::atomic<bool> SUBMIT_IN_PROGRESS{false};
QualityChanges QUALITY_CHANGES;

namespace {

std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (auto part : parts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

void QualityChanges::announce() {
  // Every announcement is a change, so one that leaves the network online is a return from elsewhere.
  if (QUALITY.load() == kOnline) returns_.fetch_add(1);
  count_.fetch_add(1);
  signal_.notify();
}

base::PauseEnd pause_until_back_online(base::Clock& clock, base::SteadyDuration pause, std::uint64_t seen,
                                       std::stop_token stop) {
  const auto deadline = clock.now() + pause;
  while (true) {
    if (QUALITY_CHANGES.count() != seen && QUALITY.load() == kOnline) return base::PauseEnd::Woken;
    const auto left = deadline - clock.now();
    if (left <= base::SteadyDuration::zero()) return base::PauseEnd::Elapsed;
    // A wake-up left from an announcement already counted in `seen` ends this pause early; it is looked
    // at again and the pause goes on.
    if (auto end = base::pause_for(clock, left, &QUALITY_CHANGES.signal(), stop); end != base::PauseEnd::Woken)
      return end;
  }
}

NetworkState build_state(std::uint8_t quality, std::string connection_type) {
  const char* names[] = {"online", "unstable", "offline"};
  return NetworkState{quality != kOffline, std::move(connection_type), names[quality <= kOffline ? quality : kOffline]};
}

NetworkState get_network_state() {
  std::string type = "unknown";
  if (auto held = CONNECTION_TYPE.lock()) {
    if (const std::optional<std::string>& stored = **held) type = *stored;
  }
  std::uint8_t stored = QUALITY.load(std::memory_order_relaxed);
  return build_state(stored <= kUnstable ? stored : kOffline, std::move(type));
}

base::json::Ordered to_json(const NetworkState& state) {
  return base::json::Ordered{
      {"is_online", state.is_online}, {"connection_type", state.connection_type}, {"quality", state.quality}};
}

std::pair<bool, std::string> detect_connection_type(platform::SystemInfo& system) {
  bool active = false;
  std::string type = "none";
  for (const auto& interface : system.network_interfaces()) {
    const std::string name = lowercase(interface.name);
    if (name == "lo" || name.find("loopback") != std::string::npos) continue;
    if (interface.received_bytes == 0 && interface.transmitted_bytes == 0) continue;
    active = true;
    // Linux names its interfaces by kind and place (wlp2s0, enp3s0, eno1): the kind is the prefix ("eth"
    // anywhere already reads ethernet).
    if (contains_any(name, {"wi-fi", "wifi", "wlan", "airport"}) || name.starts_with("wl"))
      type = "wifi";
    else if (contains_any(name, {"eth", "en0", "ethernet"}) || name.starts_with("en"))
      type = "ethernet";
    else if (type == "none")
      type = "other";
  }
  return {active, type};
}

}  // namespace ovaro::network
