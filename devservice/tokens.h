#pragma once
// HS256 JSON Web Tokens as the three APIs speak them: the client's signed payloads (keyed by the shared
// payload secret) and the service's own bearer tokens (keyed by a secret of this service instance).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devservice/refusal.h"

namespace ovaro::devservice {

// "<header>.<claims>.<signature>" with the header {"typ":"JWT","alg":"HS256"}, Base64url without padding.
std::string sign_hs256(const Json& claims, std::string_view key);

// What a kind of payload token must satisfy beyond a good signature and a future "exp".
struct TokenRules {
  std::int64_t max_lifetime_secs;  // exp - iat may not exceed it
  bool has_timestamp;              // start and submit tokens carry "timestamp" (ms) read with "iat"
};
inline constexpr TokenRules kStartOrSubmitToken{45, true};
inline constexpr TokenRules kDesktopToken{90, false};

// Checks the form, the header, the signature, "iat", "exp", "nonce" and the rules; answers the claims.
// A token that cannot be read is refused with 400; a bad signature or an expired token with 401.
Checked<Json> verify_payload_token(std::string_view token, std::string_view secret, std::int64_t now_secs,
                                   const TokenRules& rules);

// The bearer tokens this service hands out at sign-in and refresh. "sub" and "user_id" name the user;
// "kyc_status" rides along as the client reads it from the token.
struct AccessGrant {
  std::string user_id;
  std::string kyc_status;
  std::int64_t expires_at_secs = 0;
};
std::string issue_access_token(const AccessGrant& grant, std::string_view key, std::int64_t now_secs);
// The user id of a token this service issued and that has not expired; nullopt otherwise.
std::optional<std::string> access_token_user(std::string_view token, std::string_view key, std::int64_t now_secs);

// Refresh tokens carry their user and expiry under the service's key, so that they outlive a restart of
// the service as its bearer tokens do; that each is used once is the service's own record.
std::string issue_refresh_token(std::string_view user_id, std::string_view key, std::int64_t now_secs,
                                std::int64_t expires_at_secs);
std::optional<std::string> refresh_token_user(std::string_view token, std::string_view key, std::int64_t now_secs);

// A hex HMAC-SHA256 tag and its constant-time check, for presigned URLs and manifest tokens.
std::string tag_hex(std::string_view key, std::string_view message);
bool tag_matches(std::string_view key, std::string_view message, std::string_view tag);

}  // namespace ovaro::devservice
