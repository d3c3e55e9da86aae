// Replies of the service read by the core: the token refresh reply and an attempt's details, plain or
// with their data sealed in the transport key's envelope. Any body is refused or read without fault; a
// document sealed in an envelope reads exactly as the plain document would, and an envelope opens to
// what was sealed in it.
#include <cstdint>
#include <string>

#include "assessment/details_fetch.h"
#include "auth/refresh.h"
#include "check.h"
#include "config/settings.h"
#include "db/crypto.h"

namespace crypto = ovaro::db::crypto;
namespace json = ovaro::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = FUZZ_TEXT(data, size);
  (void)ovaro::auth::parse_refresh_reply(body);
  auto plain = ovaro::assessment::details::parse_attempt_response(body);

  static const auto key = crypto::key_from_base64(ovaro::config::settings::transport_key());
  FUZZ_CHECK(key.has_value());
  (void)crypto::decrypt_with_key(*key, body);
  auto envelope = crypto::encrypt_with_key(*key, body);
  FUZZ_CHECK(envelope.has_value());
  auto opened = crypto::decrypt_with_key(*key, *envelope);
  FUZZ_CHECK(opened.has_value() && *opened == body);

  const auto document = json::parse(body);
  auto sealed = ovaro::assessment::details::parse_attempt_response(json::dump(json::Json{{"data", *envelope}}));
  FUZZ_CHECK(sealed.has_value() == document.has_value());
  if (sealed) FUZZ_CHECK(*sealed == *document);
  // A body that is itself the details reads as itself unless it carries "data" as text.
  if (plain && document && !json::text_of(json::member(*document, "data"))) FUZZ_CHECK(*plain == *document);
  return 0;
}
