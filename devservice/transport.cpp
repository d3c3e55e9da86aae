/*
 * Decodes the Base64 key first, so a malformed key returns its own error and nothing is encrypted.
 */
#include "devservice/transport.h"

#include "db/crypto.h"

namespace ovaro::devservice {

Result<std::string> seal_for_transport(std::string_view plaintext, std::string_view key_base64) {
  auto key = db::crypto::key_from_base64(key_base64);
  if (!key) return fail(key.error());
  return db::crypto::encrypt_with_key(*key, plaintext);
}

}  // namespace ovaro::devservice
