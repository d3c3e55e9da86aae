#include "devservice/tokens.h"

#include <openssl/crypto.h>

#include <vector>

#include "base/base64.h"
#include "base/digest.h"
#include "base/ids.h"

namespace ovaro::devservice {
namespace {

constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> split_dots(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

std::unexpected<Refusal> malformed(std::string_view why) {
  return refuse(400, "malformed payload token: " + std::string(why), "INVALID_TOKEN");
}

Checked<Json> decode_part(std::string_view part, std::string_view name) {
  auto bytes = base::base64url_decode(part);
  if (!bytes) return malformed(std::string(name) + ": " + bytes.error());
  auto value = base::json::parse(*bytes);
  if (!value || !value->is_object()) return malformed(std::string(name) + " is not a JSON object");
  return *value;
}

// Reads the signed parts without judging the claims: shared by payload and bearer tokens.
Checked<Json> verified_claims(std::string_view token, std::string_view key) {
  auto parts = split_dots(token);
  if (parts.size() != 3) return malformed("expected three dot-separated parts");
  auto header = decode_part(parts[0], "header");
  if (!header) return std::unexpected(header.error());
  if (header->value("alg", Json()) != "HS256" || header->value("typ", Json()) != "JWT") {
    return malformed("header must be {\"typ\":\"JWT\",\"alg\":\"HS256\"}");
  }
  auto signature = base::base64url_decode(parts[2]);
  if (!signature) return malformed("signature: " + signature.error());
  std::string signed_text = std::string(parts[0]) + "." + std::string(parts[1]);
  if (!same_bytes(*signature, base::hmac_sha256_raw(key, signed_text))) {
    return refuse(401, "invalid payload token signature", "INVALID_SIGNATURE");
  }
  return decode_part(parts[1], "claims");
}

std::optional<std::int64_t> integer_claim(const Json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end()) return std::nullopt;
  auto value = base::json::read_i64(*it);
  return value ? std::optional(*value) : std::nullopt;
}

}  // namespace

std::string sign_hs256(const Json& claims, std::string_view key) {
  std::string text = base::base64url_encode(kHeader) + "." + base::base64url_encode(base::json::dump(claims));
  return text + "." + base::base64url_encode(base::hmac_sha256_raw(key, text));
}

Checked<Json> verify_payload_token(std::string_view token, std::string_view secret, std::int64_t now_secs,
                                   const TokenRules& rules) {
  auto claims = verified_claims(token, secret);
  if (!claims) return claims;
  auto iat = integer_claim(*claims, "iat");
  auto exp = integer_claim(*claims, "exp");
  if (!iat || !exp) return malformed("\"iat\" and \"exp\" must be integers");
  if (!claims->contains("nonce") || !(*claims)["nonce"].is_string()) return malformed("\"nonce\" must be a string");
  if (now_secs >= *exp) return refuse(401, "payload token expired", "TOKEN_EXPIRED");
  if (*exp - *iat > rules.max_lifetime_secs) {
    return malformed("lifetime over " + std::to_string(rules.max_lifetime_secs) + " seconds");
  }
  if (rules.has_timestamp) {
    auto timestamp = integer_claim(*claims, "timestamp");
    if (!timestamp || *timestamp / 1000 != *iat) return malformed("\"timestamp\" must be the signing time in ms");
  }
  return claims;
}

std::string issue_access_token(const AccessGrant& grant, std::string_view key, std::int64_t now_secs) {
  Json claims = {{"sub", grant.user_id},  {"user_id", grant.user_id}, {"kyc_status", grant.kyc_status},
                 {"token_use", "access"}, {"iat", now_secs},          {"exp", grant.expires_at_secs},
                 {"jti", base::uuid_v4()}};
  return sign_hs256(claims, key);
}

namespace {

// The user of a token of this service for `use`, unexpired; nullopt otherwise.
std::optional<std::string> token_user(std::string_view token, std::string_view key, std::int64_t now_secs,
                                      std::string_view use) {
  auto claims = verified_claims(token, key);
  if (!claims || claims->value("token_use", Json()) != use) return std::nullopt;
  auto exp = integer_claim(*claims, "exp");
  auto user = claims->value("sub", Json());
  if (!exp || now_secs >= *exp || !user.is_string()) return std::nullopt;
  return user.get<std::string>();
}

}  // namespace

std::optional<std::string> access_token_user(std::string_view token, std::string_view key, std::int64_t now_secs) {
  return token_user(token, key, now_secs, "access");
}

std::string issue_refresh_token(std::string_view user_id, std::string_view key, std::int64_t now_secs,
                                std::int64_t expires_at_secs) {
  Json claims = {{"sub", user_id},
                 {"token_use", "refresh"},
                 {"iat", now_secs},
                 {"exp", expires_at_secs},
                 {"jti", base::uuid_v4()}};
  return sign_hs256(claims, key);
}

std::optional<std::string> refresh_token_user(std::string_view token, std::string_view key, std::int64_t now_secs) {
  return token_user(token, key, now_secs, "refresh");
}

std::string tag_hex(std::string_view key, std::string_view message) { return base::hmac_sha256_hex(key, message); }

bool tag_matches(std::string_view key, std::string_view message, std::string_view tag) {
  return same_bytes(tag_hex(key, message), tag);
}

}  // namespace ovaro::devservice
