#include "devservice/transport.h"

#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/ids.h"

namespace ovaro::devservice {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

std::string_view trimmed(std::string_view text) {
  const auto blank = " \t\r\n";
  auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

Result<std::string> aes_256_gcm(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto bytes = [](std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); };
  std::string sealed(plaintext.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0;
  int finished = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + written, &finished) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + written + finished) != 1) {
    return fail("encrypt failed: the cipher refused the input");
  }
  return sealed;
}

}  // namespace

Result<std::string> seal_for_transport(std::string_view plaintext, std::string_view key_base64) {
  auto key = base::base64_decode(trimmed(key_base64));
  if (!key) return fail("key decode", key.error());
  if (key->size() != kKeyBytes) {
    return fail("OVARO_TRANSPORT_KEY must decode to 32 bytes, got " + std::to_string(key->size()));
  }
  auto nonce = base::random_bytes(kNonceBytes);
  if (!nonce) return fail(nonce.error());
  auto sealed = aes_256_gcm(*key, *nonce, plaintext);
  if (!sealed) return sealed;
  return base::base64_encode(*nonce) + "." + base::base64_encode(*sealed);
}

}  // namespace ovaro::devservice
