#pragma once
// The local service's demo student, signed in on a core as the sign-in page does it: tokens issued by
// the service without a password, stored with store_session.
#include <gtest/gtest.h>

#include <string>

#include "base/time.h"
#include "core_fixture.h"
#include "devservice/service.h"

namespace ovaro::testing {

inline constexpr const char* kDemoStudent = "usr_student_demo";

// The service's second student, of the same course.
inline constexpr const char* kOtherStudent = "usr_student_pending";

inline void sign_in_student(devservice::Service& service, CoreFixture& core, const std::string& id,
                            const std::string& email, const std::string& name) {
  auto tokens = service.issue_tokens(id, 3600);
  ASSERT_TRUE(tokens);
  base::json::Json session = {
      {"user",
       {{"id", id}, {"email", email}, {"name", name}, {"role", "student"}, {"institution_id", "inst_ovaro_demo"}}},
      {"tokens", {{"accessToken", tokens->at("accessToken")}, {"refreshToken", tokens->at("refreshToken")}}},
      {"expires", base::format_rfc3339_millis_z(base::now_unix_ms() + 3600'000)},
      {"deviceId", nullptr}};
  ASSERT_TRUE(core.call("store_session", {{"sessionJson", session.dump()}}).ok);
}

inline void sign_in_demo_student(devservice::Service& service, CoreFixture& core) {
  sign_in_student(service, core, kDemoStudent, "student@ovaro.test", "Amara Okafor");
}

inline void sign_in_other_student(devservice::Service& service, CoreFixture& core) {
  sign_in_student(service, core, kOtherStudent, "pending@ovaro.test", "Tunde Bello");
}

}  // namespace ovaro::testing
