/*
 * Seals and opens text with AES-256-GCM and looks after the local key kept in the keychain.
 * CryptoState::init loads that key, or makes and stores one; encrypt_data and decrypt_data then
 * lock it and pass it to the free functions that do the cipher work. An envelope is the base64
 * nonce, a dot, and the base64 ciphertext with the tag at its end, a layout both directions must
 * share. Prefetched envelopes are opened the same way, with a key from the settings.
 */
#include "db/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/digest.h"
#include "base/ids.h"
#include "base/utf8.h"
#include "config/settings.h"

namespace ovaro::db::crypto {
namespace {

// This is the default nonce length of GCM in OpenSSL, so neither direction sets one on the
// context; another size would need that extra call.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Takes the oldest error queued for this thread and removes it; an empty queue gives the fixed
// text.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "aead::Error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<Key> key_from_text(std::string_view text) {
  // Two hex digits make a byte, so 64 of them fill the 32-byte key that the copy below reads.
  if (text.size() != 64) return fail("wrong length");
  auto raw = base::from_hex(text);
  if (!raw) return fail(raw.error());
  Key key;
  std::memcpy(key.data(), raw->data(), key.size());
  return key;
}

Result<Key> new_key() {
  auto random = base::random_bytes(32);
  if (!random) return fail(random.error());
  Key key;
  std::memcpy(key.data(), random->data(), key.size());
  return key;
}

Result<std::string> with_utf8_check(Result<std::string> plaintext) {
  if (!plaintext) return plaintext;
  if (auto ok = base::check_utf8(*plaintext); !ok) return fail("utf8", ok.error());
  return plaintext;
}

std::string_view key_bytes(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

// A missing item and one that does not parse both give an empty result, which lets init make a new
// key. Any other keychain failure is an error, so a key that merely could not be read is not
// overwritten.
Result<std::optional<Key>> CryptoState::stored_key(platform::Keychain& keychain) {
  auto stored = keychain.get(platform::kKeychainService, kLocalKeyAccount);
  if (stored) {
    if (auto key = key_from_text(*stored)) return std::optional<Key>(*key);
  } else if (stored.error().kind != platform::KeychainFailure::NotFound) {
    return fail(stored.error().text);
  }
  return std::optional<Key>();
}

Result<std::shared_ptr<CryptoState>> CryptoState::init(platform::Keychain& keychain) {
  auto stored = stored_key(keychain);
  if (!stored) return fail(stored.error());
  if (*stored) return std::make_shared<CryptoState>(**stored);
  // No item, or one that holds no usable key: a new key replaces it (the old database cannot be opened
  // with what is there in any case).
  auto key = new_key();
  if (!key) return fail(key.error());
  // The key is handed out only once it is stored: data sealed with an unsaved key could not be
  // opened after a restart.
  if (auto saved = keychain.set(platform::kKeychainService, kLocalKeyAccount, base::to_hex(key_bytes(*key))); !saved)
    return fail(saved.error().text);
  return std::make_shared<CryptoState>(*key);
}

Result<Key> CryptoState::key() {
  auto key = key_.lock();
  if (!key) return fail(key.error());
  return **key;
}

Result<std::string> CryptoState::encrypt_data(std::string_view plaintext) {
  auto key = key_.lock();
  if (!key) return fail(key.error());
  return encrypt_with_key(**key, plaintext);
}

Result<std::string> CryptoState::decrypt_data(std::string_view envelope) {
  auto key = key_.lock();
  if (!key) return fail(key.error());
  return with_utf8_check(decrypt_with_key(**key, envelope));
}

// Each call draws a new nonce, so equal texts give different envelopes. Reusing a nonce under one
// key would break GCM's protection.
Result<std::string> encrypt_with_key(const Key& key, std::string_view plaintext) {
  auto nonce = base::random_bytes(kNonceBytes);
  if (!nonce) return fail("encrypt failed", nonce.error());
  // OpenSSL takes lengths as int, so the text and its tag together must fit in one.
  if (plaintext.size() > static_cast<size_t>(INT32_MAX) - kTagBytes) return fail("encrypt failed: aead::Error");
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // A text of 5 bytes needs 21 here, with the tag at offset 5. The envelope is then 16 characters
  // of nonce, the dot and 28 more, 45 in all.
  std::string sealed(plaintext.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0, final_written = 0;
  // The order matters: the tag can be fetched only after the final step has closed the encryption.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plaintext.size()) != 1)
    return fail("encrypt failed", openssl_error());
  return base::base64_encode(*nonce) + "." + base::base64_encode(sealed);
}

Result<std::string> decrypt_with_key(const Key& key, std::string_view envelope) {
  auto dot = envelope.find('.');
  if (dot == std::string_view::npos) return fail("missing ciphertext");
  auto nonce = base::base64_decode(envelope.substr(0, dot));
  if (!nonce) return fail("nonce decode", nonce.error());
  auto sealed = base::base64_decode(envelope.substr(dot + 1));
  if (!sealed) return fail("ciphertext decode", sealed.error());
  if (nonce->size() != kNonceBytes) return fail("invalid nonce length " + std::to_string(nonce->size()));
  // Keeps the subtraction below from wrapping. Exactly 16 bytes is valid: a tag over an empty
  // text.
  if (sealed->size() < kTagBytes) return fail("decrypt failed: aead::Error");

  size_t length = sealed->size() - kTagBytes;
  std::string tag = sealed->substr(length);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(length, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0, final_written = 0;
  // The update step writes plaintext before anything is verified. The tag must be set before the
  // final step, which checks it, and the text is returned only if that succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(*nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written, bytes(*sealed), static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
    // Errors left in the thread's queue would be reported by the next openssl_error call as if
    // they were its own.
    ERR_clear_error();
    // A wrong key and an altered text look the same to the cipher.
    return fail("decrypt failed: aead::Error");
  }
  return plain;
}

Result<Key> key_from_base64(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  auto last = text.find_last_not_of(" \t\r\n");
  // Blank text is handled apart because substr throws when given npos as its start; the empty view
  // then fails at the decoding or the length check.
  auto trimmed = first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
  auto raw = base::base64_decode(trimmed);
  if (!raw) return fail("key decode", raw.error());
  if (raw->size() != 32) return fail("OVARO_TRANSPORT_KEY must decode to 32 bytes, got " + std::to_string(raw->size()));
  Key key;
  std::memcpy(key.data(), raw->data(), key.size());
  return key;
}

// Uses no CryptoState, so it works without the keychain; the key is read from the settings on each
// call.
Result<std::string> decrypt_prefetch(std::string_view envelope) {
  auto key = key_from_base64(config::settings::transport_key());
  if (!key) return fail(key.error());
  return with_utf8_check(decrypt_with_key(*key, envelope));
}

}  // namespace ovaro::db::crypto
