#include "db/crypto.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "platform/fake/keychain.h"

namespace ovaro::db::crypto {
namespace {

using platform::KeychainError;
using platform::KeychainFailure;
using platform::fake::MemoryKeychain;

Key key_of(std::uint8_t fill) {
  Key key;
  key.fill(fill);
  return key;
}

TEST(CryptoStateInit, KeyComesFromTheKeychainAndOnlyAMissingItemMakesANewOne) {
  struct Case {
    const char* label;
    std::optional<std::string> stored;  // the item's password before init
    bool keeps_stored_key;
  };
  const std::string lower(64, 'a'), upper(64, 'A');
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"lowercase hex", lower, true},
      {"uppercase hex", upper, true},
      {"62 digits", std::string(62, 'a'), false},
      {"letter beyond f", std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    MemoryKeychain keychain;
    if (c.stored) {
      ASSERT_TRUE(keychain.set("ovaro-student", "local_encryption_key", *c.stored));
    }
    auto state = CryptoState::init(keychain);
    ASSERT_TRUE(state) << c.label;
    auto key = (*state)->key();
    auto item = keychain.peek("local_encryption_key");
    ASSERT_TRUE(item) << c.label;
    if (c.keeps_stored_key) {
      EXPECT_EQ(*key, key_of(0xaa)) << c.label;
      EXPECT_EQ(*item, *c.stored) << c.label;
    } else {
      EXPECT_EQ(item->size(), 64u) << c.label;
      EXPECT_NE(*item, c.stored.value_or("")) << c.label;
      EXPECT_EQ(CryptoState::init(keychain).value()->key(), key) << c.label << ": the stored key is used next time";
    }
  }
}

TEST(CryptoStateInit, RefusedOrBrokenKeychainFailsAndTouchesNothing) {
  for (auto kind : {KeychainFailure::Refused, KeychainFailure::Other}) {
    MemoryKeychain keychain;
    ASSERT_TRUE(keychain.set("ovaro-student", "local_encryption_key", std::string(64, 'b')));
    keychain.fail_with(KeychainError{kind, "keychain read: the user refused"});
    auto state = CryptoState::init(keychain);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "keychain read: the user refused");
    keychain.fail_with(std::nullopt);
    EXPECT_EQ(keychain.peek("local_encryption_key"), std::string(64, 'b'));
    EXPECT_EQ(keychain.writes(), 1u);
  }
}

TEST(CryptoStateInit, ANewKeyThatCannotBeStoredFails) {
  // Reads answer "not found" and writes fail: a key that is not kept must not open a database.
  class NoWrites : public MemoryKeychain {
   public:
    platform::KeychainResult<void> set(std::string_view, std::string_view, std::string_view) override {
      return std::unexpected(KeychainError{KeychainFailure::Other, "keychain store: read-only keyring"});
    }
  } keychain;
  auto state = CryptoState::init(keychain);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "keychain store: read-only keyring");
}

TEST(TextEnvelope, RoundTripsWithFreshNonces) {
  CryptoState state(key_of(7));
  auto empty = state.encrypt_data("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->find('.'), 16u);
  EXPECT_EQ(empty->size(), 16u + 1 + 24);

  auto a = state.encrypt_data("résumé ✓");
  auto b = state.encrypt_data("résumé ✓");
  EXPECT_NE(*a, *b);
  EXPECT_EQ(state.decrypt_data(*a).value_or("?"), "résumé ✓");
  EXPECT_EQ(state.decrypt_data(*b).value_or("?"), "résumé ✓");
  EXPECT_EQ(state.decrypt_data(*empty).value_or("?"), "");
}

TEST(TextEnvelope, RejectionsInTheirOrder) {
  CryptoState state(key_of(7));
  auto sealed = *state.encrypt_data("secret answer");
  auto altered = sealed;
  {
    auto dot = altered.find('.');
    auto raw = *base::base64_decode(altered.substr(dot + 1));
    raw[0] ^= 1;
    altered = altered.substr(0, dot + 1) + base::base64_encode(raw);
  }
  const std::string eight_byte_nonce = base::base64_encode("12345678");
  const std::string not_utf8 = *encrypt_with_key(key_of(7), "\xff\xfe");
  const std::pair<std::string, std::string> cases[] = {
      {"", "missing ciphertext"},
      {"no dot at all", "missing ciphertext"},
      {".", "invalid nonce length 0"},
      {eight_byte_nonce + ".AAAA", "invalid nonce length 8"},
      {eight_byte_nonce + ".A", "ciphertext decode: "},
      {"!!!!." + base::base64_encode("x"), "nonce decode: "},
      {sealed + ".extra", "ciphertext decode: "},
      {altered, "decrypt failed: "},
      {*encrypt_with_key(key_of(8), "other key"), "decrypt failed: "},
      {not_utf8, "utf8: "},
  };
  for (const auto& [envelope, expected] : cases) {
    auto plain = state.decrypt_data(envelope);
    ASSERT_FALSE(plain) << envelope;
    EXPECT_EQ(plain.error().substr(0, expected.size()), expected) << envelope << " -> " << plain.error();
    if (expected.back() != ' ') {
      EXPECT_EQ(plain.error(), expected);
    }
  }
}

TEST(TransportEnvelope, UsesTheTransportKeySetting) {
  Key transport;
  for (size_t i = 0; i < transport.size(); ++i) transport[i] = static_cast<std::uint8_t>(i);
  std::string setting = "  " + base::base64_encode(std::string(transport.begin(), transport.end())) + "\n";
  ::setenv("OVARO_TRANSPORT_KEY", setting.c_str(), 1);
  auto sealed = *encrypt_with_key(transport, R"({"id":"A"})");
  EXPECT_EQ(decrypt_prefetch(sealed).value_or("?"), R"({"id":"A"})");

  ::setenv("OVARO_TRANSPORT_KEY", base::base64_encode("short").c_str(), 1);
  EXPECT_EQ(decrypt_prefetch(sealed).error(), "OVARO_TRANSPORT_KEY must decode to 32 bytes, got 5");
  ::setenv("OVARO_TRANSPORT_KEY", "not base64!", 1);
  EXPECT_EQ(decrypt_prefetch(sealed).error().substr(0, 12), "key decode: ");
  ::unsetenv("OVARO_TRANSPORT_KEY");
  EXPECT_EQ(decrypt_prefetch(sealed).error(), "decrypt failed: aead::Error");  // the built-in key differs
}

}  // namespace
}  // namespace ovaro::db::crypto
