#pragma once
// The local key (32 random bytes kept in the keychain) and the text envelopes made with it:
// "<base64 of a 12-byte nonce>.<base64 of AES-256-GCM ciphertext and 16-byte tag>".
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locks.h"
#include "base/result.h"
#include "db/handle.h"
#include "platform/keychain.h"

namespace ovaro::db::crypto {

inline constexpr std::string_view kLocalKeyAccount = "local_encryption_key";

class CryptoState {
 public:
  // Reads the key from the keychain; only a missing item makes (and stores) a new one. Any other
  // keychain failure, or a new key that cannot be stored, fails with the keychain's text: a key that
  // is not kept would make the database unreadable at the next start.
  static Result<std::shared_ptr<CryptoState>> init(platform::Keychain& keychain);
  // Only reads: the stored key, none when there is no item or it holds no usable key; other failures as
  // init's. For a start that must know the keychain answers before it touches anything else.
  static Result<std::optional<Key>> stored_key(platform::Keychain& keychain);
  explicit CryptoState(const Key& key) : key_(key) {}

  Result<Key> key();
  Result<std::string> encrypt_data(std::string_view plaintext);
  Result<std::string> decrypt_data(std::string_view envelope);

 private:
  base::PoisonMutex<Key> key_;
};

// The plaintext bytes of an envelope under `key`.
Result<std::string> decrypt_with_key(const Key& key, std::string_view envelope);
// A 32-byte key written as standard Base64, surrounding white space ignored (the transport key setting).
Result<Key> key_from_base64(std::string_view text);
// An envelope made with the transport key that the service shares with this program.
Result<std::string> decrypt_prefetch(std::string_view envelope);
Result<std::string> encrypt_with_key(const Key& key, std::string_view plaintext);

}  // namespace ovaro::db::crypto
