/*
 * Generates Ed25519 release keys, writes them to text files, reads the secret one back and signs
 * content with them through OpenSSL. The 32-byte seed is the actual private key: OpenSSL's key
 * object is rebuilt from it for each signature and freed on return. The binary lines share one
 * layout, a two-byte tag and the key id followed by the payload, so the offsets in the parser must
 * stay in step with the order in which the writers append.
 */
#include "updater/signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "base/base64.h"

namespace ovaro::updater::signer {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& data) {
  return {reinterpret_cast<const char*>(data.data()), N};
}

std::string b64_line(std::string_view bytes) { return base::base64_encode(bytes) + "\n"; }

}  // namespace

Result<SecretKey> generate() {
  SecretKey key;
  // The id is random and not derived from the key, so it has to travel with the key in both files.
  if (RAND_bytes(key.key_id.data(), key.key_id.size()) != 1 || RAND_bytes(key.seed.data(), key.seed.size()) != 1)
    return fail("no random bytes for a key");
  std::unique_ptr<EVP_PKEY, FreeKey> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
  // In and out: the buffer's capacity going in, the number of bytes written coming out.
  std::size_t size = key.public_key.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_key.data(), &size) != 1)
    return fail("cannot derive the public key");
  return key;
}

std::string public_key_file(const SecretKey& key) {
  std::string line = "Ed";
  line += bytes_of(key.key_id);
  line += bytes_of(key.public_key);
  return "untrusted comment: minisign public key " + minisign::key_id_text(key.key_id) + "\n" + b64_line(line);
}

std::string secret_key_file(const SecretKey& key) {
  std::string line = "Ed";
  line += bytes_of(key.key_id);
  line += bytes_of(key.seed);
  line += bytes_of(key.public_key);
  return "untrusted comment: ovaro release secret key " + minisign::key_id_text(key.key_id) + "\n" + b64_line(line);
}

Result<SecretKey> parse_secret_key_file(std::string_view text) {
  auto end = text.find('\n');
  if (end == std::string_view::npos) return fail("not an ovaro release secret key");
  // Trailing line ends, CRLF included, are stripped before decoding. A file with nothing after its
  // first line leaves no bytes and fails the size check below.
  auto line = text.substr(end + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto bytes = base::base64_decode(line);
  // 2 + 8 + 32 + 32 = 74 bytes; the size check comes first and keeps the copies from offsets 2, 10
  // and 42 within the buffer.
  if (!bytes || bytes->size() != 74 || bytes->substr(0, 2) != "Ed") return fail("not an ovaro release secret key");
  SecretKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.seed.data(), bytes->data() + 10, 32);
  std::memcpy(key.public_key.data(), bytes->data() + 42, 32);
  return key;
}

Result<std::string> ed25519_sign(const SecretKey& key, std::string_view message) {
  std::unique_ptr<EVP_PKEY, FreeKey> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 hashes internally, and OpenSSL signs with it only
  // in the one-shot call below, not through updates.
  if (!pkey || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail("cannot sign with this key");
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return fail("signing failed");
  return signature;
}

Result<std::string> sign(const SecretKey& key, std::string_view content, const SignOptions& options) {
  auto signature = options.prehashed ? ed25519_sign(key, minisign::blake2b512(content)) : ed25519_sign(key, content);
  if (!signature) return signature;
  // Covers the signature and the comment together, so a comment cannot be moved to another
  // signature. It must be made after the content signature, whose bytes it includes.
  auto global = ed25519_sign(key, *signature + options.trusted_comment);
  if (!global) return global;
  // The tag has to match the choice made above, since it tells the verifier whether to hash the
  // content first.
  std::string line = options.prehashed ? "ED" : "Ed";
  line += bytes_of(key.key_id);
  line += *signature;
  return "untrusted comment: signature from ovaro release key " + minisign::key_id_text(key.key_id) + "\n" +
         b64_line(line) + "trusted comment: " + options.trusted_comment + "\n" + b64_line(*global);
}

}  // namespace ovaro::updater::signer
