#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace ovaro::base {
namespace {

constexpr std::size_t kDigestSize = 32;

// The crypto library fails here only when it cannot allocate or its default provider is missing. A wrong
// or empty digest would silently defeat the integrity checks built on it, so the process stops instead.
[[noreturn]] void crypto_failure(const char* step) {
  std::fprintf(stderr, "fatal: %s failed in the crypto library\n", step);
  std::abort();
}

// The crypto library may refuse a null pointer even with length zero, which an empty string_view can hold.
const unsigned char* bytes_of(std::string_view bytes) {
  static const unsigned char kEmpty = 0;
  return bytes.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string sha256_raw(std::string_view bytes) {
  std::string digest(kDigestSize, '\0');
  if (SHA256(bytes_of(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.data())) == nullptr) {
    crypto_failure("SHA-256");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256_raw(bytes)); }

std::string hmac_sha256_raw(std::string_view key, std::string_view bytes) {
  std::string mac(kDigestSize, '\0');
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), bytes_of(key), static_cast<int>(key.size()), bytes_of(bytes), bytes.size(),
           reinterpret_cast<unsigned char*>(mac.data()), &length) == nullptr ||
      length != kDigestSize) {
    crypto_failure("HMAC-SHA-256");
  }
  return mac;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view bytes) {
  return to_hex(hmac_sha256_raw(key, bytes));
}

std::string to_hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0f];
  }
  return text;
}

Result<std::string> from_hex(std::string_view text) {
  // Symbols are checked first so that a foreign byte is named even in text of odd length.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      return fail("Invalid hex symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                  std::to_string(i) + ".");
    }
  }
  if (text.size() % 2 != 0) return fail("Odd number of hex digits");
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
  }
  return bytes;
}

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) crypto_failure("SHA-256 start");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes_of(bytes), bytes.size()) != 1) crypto_failure("SHA-256 update");
}

std::string Sha256::finish_raw() {
  std::string digest(kDigestSize, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
      length != kDigestSize || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    crypto_failure("SHA-256 finish");
  }
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish_raw()); }

}  // namespace ovaro::base
