#include "chunk_upload/claims.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json.h"

namespace ovaro::chunk_upload::claims {

std::optional<JwtClaims> extract_jwt_claims(const http::HeaderMap& headers) {
  auto found = headers.find("Authorization");
  if (found == headers.end()) return std::nullopt;
  std::string_view value = found->second;
  if (!value.starts_with("Bearer ")) return std::nullopt;
  std::string_view token = value.substr(7);
  if (std::ranges::count(token, '.') != 2) return std::nullopt;
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  std::string payload(token.substr(first + 1, second - first - 1));
  std::ranges::replace(payload, '-', '+');
  std::ranges::replace(payload, '_', '/');
  if (payload.size() % 4 == 2)
    payload += "==";
  else if (payload.size() % 4 == 3)
    payload += "=";
  auto bytes = base::base64_decode(payload);
  if (!bytes) return std::nullopt;
  auto parsed = base::json::parse(*bytes);
  if (!parsed) return std::nullopt;
  JwtClaims claims;
  if (parsed->is_object()) {
    for (const char* key : {"user_id", "userId", "sub"}) {
      auto member = parsed->find(key);
      if (member == parsed->end()) continue;
      if (member->is_string()) claims.user_id = member->get<std::string>();
      break;
    }
  }
  return claims;
}

}  // namespace ovaro::chunk_upload::claims
