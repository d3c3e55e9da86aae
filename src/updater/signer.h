#pragma once
// Making release keys and signatures: used by the release tool and by the tests, never by the program.
// Signatures are minisign files; the secret key is a file of our own, unencrypted, that must stay off
// the repository:
//   "untrusted comment: …\n" + Base64("Ed" ‖ key id (8) ‖ Ed25519 seed (32) ‖ public key (32)) + "\n"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/minisign.h"

namespace ovaro::updater::signer {

struct SecretKey {
  minisign::KeyId key_id{};
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> public_key{};
};

Result<SecretKey> generate();
// The minisign public-key file ("untrusted comment: minisign public key <ID>\n<key line>\n").
std::string public_key_file(const SecretKey& key);
std::string secret_key_file(const SecretKey& key);
Result<SecretKey> parse_secret_key_file(std::string_view text);

struct SignOptions {
  bool prehashed = true;  // "ED" (the BLAKE2b-512 digest signed); false gives "Ed"
  std::string trusted_comment = "ovaro-student release";
};

// The minisign signature file of `content`.
Result<std::string> sign(const SecretKey& key, std::string_view content, const SignOptions& options = {});
// The raw 64-byte Ed25519 signature of `message`.
Result<std::string> ed25519_sign(const SecretKey& key, std::string_view message);

}  // namespace ovaro::updater::signer
