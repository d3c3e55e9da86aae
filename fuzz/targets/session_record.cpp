// The signed-in session record: a text is refused or read into a session whose written record reads back
// to the same session and writes the same text again; its expiry and its token's claims read without fault.
#include <cstdint>
#include <string>

#include "auth/session.h"
#include "base/time.h"
#include "check.h"

namespace auth = ovaro::auth;
namespace json = ovaro::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = FUZZ_TEXT(data, size);
  (void)auth::kyc_status_in(text);
  auto session = auth::parse_session(text);
  if (!session) return 0;
  ovaro::fuzz::check_read_whole(text);

  const std::string written = json::dump(auth::to_json(*session));
  auto again = auth::parse_session(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::dump(auth::to_json(*again)) == written);

  (void)auth::kyc_status_in(session->tokens.access_token);
  (void)auth::session_is_expiring_soon(*session, 1'765'000'000'000);
  // An expiry that reads as a time writes as one that reads back to the same instant. RFC 3339 writes
  // only the years 0000 to 9999; an offset can carry a stamp at either end just past them.
  constexpr std::int64_t kYear0 = -62'167'219'200'000, kYear10000 = 253'402'300'800'000;
  if (auto expires = ovaro::base::parse_rfc3339(session->expires);
      expires && *expires >= kYear0 && *expires < kYear10000) {
    auto back = ovaro::base::parse_rfc3339(ovaro::base::format_rfc3339_millis_z(*expires));
    FUZZ_CHECK(back.has_value() && *back == *expires);
  }
  return 0;
}
