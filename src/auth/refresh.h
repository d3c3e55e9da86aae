#pragma once
// Keeping the sign-in usable: before a request made for the student, the stored session is renewed
// when its access token is about to expire or the service has just rejected it. A renewal answered 401
// ends the sign-in ("auth-expired"); any other failed renewal keeps it and waits 15, 30, 60, 120, 240,
// then 300 s before the next try. One renewal at a time serves every caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "base/result.h"
#include "http/client.h"
#include "platform/shell.h"
#include "service/services.h"

namespace ovaro::auth {

inline constexpr std::string_view kAuthExpiredEvent = "auth-expired";

// The reply of the refresh endpoint; every field required, "expiresIn" a JSON integer, and an access
// token holding a control character (other than a tab) refused.
struct RefreshTokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
};
Result<RefreshTokenResponse> parse_refresh_reply(std::string_view body);

// The pause after `failures` failed renewals in a row: 15 × 2^min(failures − 1, 5) s, at most 300 s.
std::int64_t refresh_pause_seconds(std::uint32_t failures);

// The stored session, renewed first when that is due and allowed; none while the session fence is closed
// (a sign-out under way or done), and none while it is another student's than the one whose data the database
// holds (logged "[Auth] Nothing sent, the work waits for its student: <why>"). Every token the core hands out,
// to its senders and to the pages, comes from here. Fails only with the keychain's "keychain_unavailable"; a failed
// renewal answers the stored session unchanged.
Result<std::optional<AuthSession>> ensure_session(service::Services& services,
                                                  std::optional<std::string_view> failed_token = std::nullopt);

// The headers for a request made by the core: ensure_session, then headers_for.
Result<http::HeaderMap> auth_headers_for_request(service::Services& services);

// A request made for the signed-in student: the lease on the session it is made in, held until what the
// request brought is stored, and the session's headers.
struct SignedInRequest {
  service::SessionFence::Lease lease;
  http::HeaderMap headers;
};
// None while nobody is signed in: the fence closed, no session stored, or the keychain unreadable.
std::optional<SignedInRequest> signed_in_request(service::Services& services);

// The command get_auth_headers: remembers the application (from now on "auth-expired" reaches the
// pages), then as auth_headers_for_request, renewing when `failed_token` is the stored access token.
Result<http::HeaderMap> get_auth_headers(service::Services& services, platform::App& app,
                                         std::optional<std::string_view> failed_token);

void remember_app(service::Services& services, platform::App& app);
// Emits "auth-expired" with null to the remembered application; nothing before one is remembered.
void announce_expired(service::Services& services);

}  // namespace ovaro::auth
