#pragma once
// A student's session as a sign-in stores it in the keychain, valid for an hour from `now_ms`: for tests
// whose workers only need someone signed in.
#include <cstdint>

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

}  // namespace ovaro::testing
