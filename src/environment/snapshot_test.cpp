/*
 * Pins the exact texts, digests and parsing rules of a snapshot, since a change in a single byte
 * would alter the hmac chain. Digests are compared with those of Python's own modules, so python3
 * must be on the path. The parsing tests run through tables of input and expected value, and the
 * coverage test seals altered copies of one snapshot.
 */
#include "environment/snapshot.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ovaro::environment {
namespace {

// Byte i is i * 7 + 1 modulo 256, so 1, 8, 15 and so on. Neighbouring bytes differ, which lets a
// key passed in the wrong order or length show up.
db::Key test_key() {
  db::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// Python's hmac module over the same bytes, read from files so that nothing is re-encoded on the way.
std::string python(const testing::TempDir& dir, const std::string& script, const std::string& a, const std::string& b) {
  EXPECT_TRUE(base::write_file(dir.path() / "a", a));
  EXPECT_TRUE(base::write_file(dir.path() / "b", b));
  // The shell gets the script inside single quotes, so the script itself may contain double quotes
  // only.
  auto out = testing::shell_output("cd '" + dir.path().string() + "' && python3 -c '" + script + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Snapshot, CanonicalTextHasItsSixMembersInOrderAndEscapesTheAttemptId) {
  // The signal and channel values are set but must not appear in the expected text; only the
  // hashes and their number do. The attempt id mixes a quote, a backslash, a newline and a control
  // character, which are escaped, with an é that stays as it is.
  std::vector<WifiNetwork> wifi{{std::string(64, 'a'), -40, 6}, {std::string(64, 'b'), -70, std::nullopt}};
  EXPECT_EQ(canonical_text("at\"t\\1\n\x01é", 3, 7, -5, wifi),
            "{\"attempt_id\":\"at\\\"t\\\\1\\n\\u0001é\",\"ble_device_count\":3,\"sequence\":7,\"timestamp\":-5,"
            "\"wifi_bssid_hashes\":[\"" +
                std::string(64, 'a') + "\",\"" + std::string(64, 'b') + "\"],\"wifi_count\":2}");
  EXPECT_EQ(
      canonical_text("x", 0, 0, 0, {}),
      R"({"attempt_id":"x","ble_device_count":0,"sequence":0,"timestamp":0,"wifi_bssid_hashes":[],"wifi_count":0})");
}

TEST(Snapshot, HmacMatchesAnIndependentHmacOverPreviousThenCanonical) {
  testing::TempDir dir;
  auto key = test_key();
  // The same raw key bytes that the db::Key overload hands on, so both sides work with an
  // identical key.
  std::string key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
  std::vector<WifiNetwork> wifi{{hash_bssid("salt", "AA:BB:CC:00:11:22"), -50, 11}};
  auto canonical = canonical_text("attempt-ü", 4, 2, 1'797'171'038'123, wifi);
  auto prev = std::string(kChainStart);
  auto ours = compute_hmac(key, prev, canonical);
  auto theirs = python(dir,
                       "import hmac,hashlib; k=open(\"a\",\"rb\").read(); m=open(\"b\",\"rb\").read(); "
                       "print(hmac.new(k,m,hashlib.sha256).hexdigest())",
                       key_bytes, prev + canonical);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 64U);
}

TEST(Snapshot, BssidHashLowercasesAndTrimsTheBssidButNotTheSalt) {
  testing::TempDir dir;
  const auto base = hash_bssid("exam-1", "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(hash_bssid("exam-1", "  AA:BB:CC:DD:EE:FF\t\n"), base);
  // A no-break space in front and an ideographic space behind: trimming has to know Unicode white
  // space, not just ASCII.
  EXPECT_EQ(hash_bssid("exam-1", "\u00a0Aa:bB:cc:DD:ee:FF\u3000"), base);
  EXPECT_NE(hash_bssid("exam-2", "aa:bb:cc:dd:ee:ff"), base);
  EXPECT_NE(hash_bssid("EXAM-1", "aa:bb:cc:dd:ee:ff"), base);
  EXPECT_NE(hash_bssid(" exam-1", "aa:bb:cc:dd:ee:ff"), base);
  // The same digest Python's hashlib gives for salt ":" lowercased, trimmed BSSID, non-ASCII included.
  const std::string salt = " Sälz ", bssid = "  ÄB:Ωx:İ ";
  // The İ lowercases to two code points, an i and a combining dot, so a mapping of one character
  // to one would give another digest. The salt keeps its outer spaces and its capital.
  EXPECT_EQ(hash_bssid(salt, bssid),
            python(dir,
                   "import hashlib; s=open(\"a\",\"rb\").read(); b=open(\"b\",\"rb\").read().decode(); "
                   "print(hashlib.sha256(s+b\":\"+b.strip().lower().encode()).hexdigest())",
                   salt, bssid));
  EXPECT_EQ(hash_bssid("", "x"), python(dir, "import hashlib; print(hashlib.sha256(b\":x\").hexdigest())", "", ""));
}

TEST(Snapshot, HmacCoversTheChainedContentAndNothingElse) {
  const auto key = test_key();
  EnvironmentSnapshot base{.attempt_id = "a1",
                           .sequence = 3,
                           .timestamp = 1000,
                           .wifi = {{std::string(64, '1'), -40, 1}, {std::string(64, '2'), -60, 6}},
                           .ble = {.device_count = 4,
                                   .categories = {{"phone", 2}},
                                   .rssi_histogram = {},
                                   .service_uuids = {},
                                   .scan_quality = "stable"},
                           .hmac = {},
                           .prev_hmac = std::string(kChainStart)};
  seal(base, key);
  ASSERT_EQ(base.hmac.size(), 64U);

  // One row of the table: the change to make, and whether the hmac must then differ. A field added
  // to the canonical text needs a row marked true.
  struct Change {
    const char* what;
    void (*apply)(EnvironmentSnapshot&);
    bool covered;
  };
  const Change changes[] = {
      {"previous hmac", [](EnvironmentSnapshot& s) { s.prev_hmac[0] = '1'; }, true},
      {"attempt id", [](EnvironmentSnapshot& s) { s.attempt_id = "a2"; }, true},
      {"sequence", [](EnvironmentSnapshot& s) { s.sequence = 4; }, true},
      {"timestamp", [](EnvironmentSnapshot& s) { s.timestamp = 1001; }, true},
      {"wifi order", [](EnvironmentSnapshot& s) { std::swap(s.wifi[0], s.wifi[1]); }, true},
      {"a bssid hash", [](EnvironmentSnapshot& s) { s.wifi[1].bssid_hash[5] = 'f'; }, true},
      {"device count", [](EnvironmentSnapshot& s) { s.ble.device_count = 5; }, true},
      {"rssi", [](EnvironmentSnapshot& s) { s.wifi[0].rssi = -90; }, false},
      {"channel", [](EnvironmentSnapshot& s) { s.wifi[0].channel.reset(); }, false},
      {"category count", [](EnvironmentSnapshot& s) { s.ble.categories["phone"] = 9; }, false},
      {"scan quality", [](EnvironmentSnapshot& s) { s.ble.scan_quality = "noisy"; }, false},
  };
  for (const auto& change : changes) {
    // Each row starts from a fresh copy, so a difference comes from that one change. Sealing again
    // is needed because the copy still carries the old hmac.
    auto changed = base;
    change.apply(changed);
    seal(changed, key);
    EXPECT_EQ(changed.hmac != base.hmac, change.covered) << change.what;
  }
}

TEST(Snapshot, SignalTextsBecomeDbm) {
  // Truncation toward zero shows in "99", where -50.5 becomes -50, and in "1", where -99.5 becomes
  // -99. Above 100 the scale simply goes on, so "150" gives -25. "2147483648" is one past the
  // 32-bit range and falls back to -80, while the lowest value is still read; it is written as a
  // subtraction because 2147483648 does not fit an int.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0", 0},
      {"-67", -67},
      {"  -67 ", -67},
      {"70", -65},
      {"+70", -65},
      {"100", -50},
      {"99", -50},
      {"50", -75},
      {"33", -83},
      {"1", -99},
      {"150", -25},
      {"200", 0},
      {"", -80},
      {"abc", -80},
      {"-", -80},
      {"+", -80},
      {"-67 dBm", -80},
      {"-67/-90", -80},
      {"2147483648", -80},
      {"- 5", -80},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, dbm] : cases) EXPECT_EQ(signal_to_dbm(text), dbm) << '"' << text << '"';
}

TEST(Snapshot, ChannelTextsAreReadStrictly) {
  // Unlike signals, channels are not trimmed, so " 6" gives none. 4294967295 is the largest value
  // that fits; one more gives none instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"6", 6U},
      {"+11", 11U},
      {"4294967295", 4294967295U},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {" 6", std::nullopt},
      {"149,80", std::nullopt},
      {"+", std::nullopt},
      {"6 (5GHz)", std::nullopt},
  };
  for (const auto& [text, channel] : cases) EXPECT_EQ(parse_channel(text), channel) << '"' << text << '"';
}

TEST(Snapshot, ScannedNetworksKeepTheirCountWhateverTheirChannelAndGoToJsonInScanOrder) {
  std::vector<platform::ScannedNetwork> scanned{{"AA:00", "home", "149,80", "70", "wpa2"},
                                                {"bb:01", "", "6", "-45", ""}};
  // The channel "149,80" cannot be read, yet its network stays in the list with a null channel and
  // counts toward wifi_count.
  auto wifi = make_networks("s", scanned);
  ASSERT_EQ(wifi.size(), 2U);
  // The expected hashes are made from the BSSIDs in the opposite case, which works because hashing
  // lowercases them.
  EXPECT_EQ(wifi_json(wifi), "[{\"bssidHash\":\"" + hash_bssid("s", "aa:00") +
                                 "\",\"rssi\":-65,\"channel\":null},{\"bssidHash\":\"" + hash_bssid("s", "BB:01") +
                                 "\",\"rssi\":-45,\"channel\":6}]");
  EXPECT_NE(canonical_text("a", 0, 1, 0, wifi).find("\"wifi_count\":2"), std::string::npos);
}

TEST(Snapshot, BleJsonKeepsItsKeyOrderAndTheEmptySummaryHasNoCounters) {
  EXPECT_EQ(ble_json(BleSummary{}),
            R"({"deviceCount":0,"categories":{},"rssiHistogram":[],"serviceUuids":[],"scanQuality":""})");
  // Two counters are enough here, as ble_json writes the histogram at whatever length it has.
  BleSummary some{.device_count = 2,
                  .categories = {{"audio", 1}},
                  .rssi_histogram = {1, 0},
                  .service_uuids = {"u"},
                  .scan_quality = "stable"};
  EXPECT_EQ(
      ble_json(some),
      R"({"deviceCount":2,"categories":{"audio":1},"rssiHistogram":[1,0],"serviceUuids":["u"],"scanQuality":"stable"})");
}

}  // namespace
}  // namespace ovaro::environment
