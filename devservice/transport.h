#pragma once
// The envelope in which the service encrypts payloads for the client under the shared transport key:
// Base64(nonce, 12 bytes) "." Base64(AES-256-GCM ciphertext followed by its 16-byte tag), no associated data.
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::devservice {

// Seals `plaintext` under `key_base64` (standard Base64 of 32 bytes; surrounding blanks are ignored).
Result<std::string> seal_for_transport(std::string_view plaintext, std::string_view key_base64);

}  // namespace ovaro::devservice
