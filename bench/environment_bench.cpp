// The integrity monitor's own work per snapshot, without the scans: the canonical text and its HMAC for
// 60 networks and 40 devices (budget 100 µs), and the whole record made from scan results (BSSID
// hashes, signal and channel, the Bluetooth summary) before it.
#include <benchmark/benchmark.h>

#include <string>

#include "environment/ble.h"
#include "environment/snapshot.h"

namespace {

using namespace ovaro;

std::vector<platform::ScannedNetwork> scanned_networks() {
  std::vector<platform::ScannedNetwork> out;
  for (int i = 0; i < 60; ++i) {
    char bssid[18];
    std::snprintf(bssid, sizeof bssid, "AA:BB:CC:00:%02X:%02X", i / 256, i % 256);
    out.push_back({bssid, "net" + std::to_string(i), std::to_string(1 + i % 13), std::to_string(30 + i), "wpa2"});
  }
  return out;
}

environment::BlePass devices() {
  std::vector<platform::BleSighting> out;
  for (int i = 0; i < 40; ++i)
    out.push_back({"dev" + std::to_string(i),
                   {static_cast<std::int16_t>(-30 - i),
                    {{0, 0, 0x18, 0x0d, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5f, 0x9b, 0x34, 0xfb}}}});
  return out;
}

void BM_CanonicalTextAndHmac(benchmark::State& state) {
  const auto wifi = environment::make_networks("asm_bio101_midterm", scanned_networks());
  const db::Key key{};
  for (auto _ : state) {
    auto canonical = environment::canonical_text("att_0123456789", 40, 17, 1'797'171'038'123, wifi);
    benchmark::DoNotOptimize(environment::compute_hmac(key, environment::kChainStart, canonical));
  }
}
BENCHMARK(BM_CanonicalTextAndHmac)->Unit(benchmark::kMicrosecond);

void BM_SnapshotFromScans(benchmark::State& state) {
  const auto scanned = scanned_networks();
  const auto pass = devices();
  const db::Key key{};
  for (auto _ : state) {
    environment::EnvironmentSnapshot s;
    s.attempt_id = "att_0123456789";
    s.sequence = 17;
    s.timestamp = 1'797'171'038'123;
    s.prev_hmac = environment::kChainStart;
    s.wifi = environment::make_networks("asm_bio101_midterm", scanned);
    s.ble = environment::summarize_passes(pass, pass);
    environment::seal(s, key);
    benchmark::DoNotOptimize(s.hmac);
  }
}
BENCHMARK(BM_SnapshotFromScans)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
