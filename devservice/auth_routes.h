#pragma once
// The authentication API: sign-in, token refresh, password reset and change, identity enrolment, the
// student's profile and the institution's profile.
#include <cstdint>

#include "devservice/router.h"

namespace ovaro::devservice {

void add_auth_routes(Router& router);

// A new bearer token good for `ttl_secs` and a new refresh token for `user`:
// {"accessToken", "refreshToken", "expiresIn"}.
Json issue_tokens(const Context& context, const Json& user, std::int64_t ttl_secs);

}  // namespace ovaro::devservice
