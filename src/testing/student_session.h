#pragma once
// A student's session as a sign-in stores it in the keychain, valid for an hour from `now_ms`: for tests
// whose workers only need someone signed in.
#include <cstdint>
#include <string>

#include "auth/session.h"
#include "base/time.h"
#include "platform/keychain.h"

namespace ovaro::testing {

inline bool store_student_session(platform::Keychain& keychain, std::int64_t now_ms) {
  const auth::AuthSession session{{"usr_1", "s@ovaro.test", "S", "student", "inst", std::nullopt},
                                  {"at", "rt"},
                                  base::format_rfc3339_millis_z(now_ms + 3'600'000),
                                  std::nullopt};
  return static_cast<bool>(auth::store_session_in_keychain(keychain, session));
}

// The JSON text of `user_id`'s session as the pages hand it to a sign-in, their access token "a-<user_id>".
inline std::string session_json(const std::string& user_id) {
  return R"({"user":{"id":")" + user_id + R"(","email":"s@ovaro.test","name":"Sam","role":"student",)" +
         R"("institutionId":"i1"},"tokens":{"accessToken":"a-)" + user_id + R"(","refreshToken":"r1"},)" +
         R"("expires":"2030-01-01T00:00:00Z"})";
}

}  // namespace ovaro::testing
