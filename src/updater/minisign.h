#pragma once
// Release signatures in the minisign format, checked with Ed25519 (OpenSSL). The key and the signature
// arrive as Base64 text of their whole files:
//   public key: "untrusted comment: …\n" + Base64("Ed" ‖ key id (8) ‖ Ed25519 public key (32)) + "\n"
//   signature:  "untrusted comment: …\n" + Base64(algorithm (2) ‖ key id (8) ‖ signature (64)) + "\n"
//               "trusted comment: …\n" + Base64(global signature (64)) + "\n"
// Algorithm "Ed" signs the file itself, "ED" its BLAKE2b-512 digest. The global signature covers the
// signature bytes followed by the trusted comment, so that the comment cannot be edited. A bare signature
// line (the Base64 of the 74 bytes) is read as well; it carries no trusted comment, which the updater
// requires.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  struct Trusted {
    std::string comment;
    std::array<std::uint8_t, 64> global_signature{};
  };
  std::optional<Trusted> trusted;  // absent for a bare signature line
};

Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

// Succeeds only when `content` is what the key signed, under the key's id, with an untouched trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::string_view content);
// The same for a file, mapped rather than read so that a large artefact is not copied.
Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// The key id as minisign prints it: the eight bytes as a little-endian number in upper-case hex.
std::string key_id_text(const KeyId& id);
// BLAKE2b-512 of `content`, the message of an "ED" signature.
std::string blake2b512(std::string_view content);
// One Ed25519 check; false for a wrong signature or key.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature, std::string_view message);

}  // namespace ovaro::updater::minisign
