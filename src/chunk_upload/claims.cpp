#include "chunk_upload/claims.h"

#include <algorithm>

#include "service/jwt.h"

namespace ovaro::chunk_upload::claims {

std::optional<JwtClaims> extract_jwt_claims(const http::HeaderMap& headers) {
  auto found = headers.find("Authorization");
  if (found == headers.end()) return std::nullopt;
  std::string_view value = found->second;
  if (!value.starts_with("Bearer ")) return std::nullopt;
  std::string_view token = value.substr(7);
  if (std::ranges::count(token, '.') != 2) return std::nullopt;
  auto parsed = service::jwt::read_claims(token);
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
