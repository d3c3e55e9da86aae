#pragma once
// A change of student as the sign-in and sign-out commands make it: answering done or why not in one type, so
// that the suites running changes on a faulty disk can hold them side by side in their tables, or held by the
// test to go through.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/user_scope.h"
#include "testing/temp_db.h"

namespace ovaro::testing::change_of_student {

// The student's sign-out: what they had not sent kept for them, nothing of theirs left live.
inline Status sign_out(db::DbState& db, std::string_view student, const db::kept::files::StepHook& at = {}) {
  return db::user_scope::db_wipe_per_user(db, student, at);
}

// The student's sign-in: whatever another student left put aside, their own kept work brought back.
inline Status sign_in(db::DbState& db, std::string_view student, const db::kept::files::StepHook& at = {}) {
  auto done = db::user_scope::db_switch_user_if_changed(db, student, at);
  return done ? Status{} : fail(done.error());
}

// A sign-out the test holds must go through.
inline void sign_out(TempDb& db, const db::kept::files::StepHook& at = {}) {
  auto out = sign_out(*db.db, "", at);
  ASSERT_TRUE(out) << out.error();
}

// A sign-in the test holds must go through.
inline void sign_in(TempDb& db, const std::string& student, const db::kept::files::StepHook& at = {}) {
  auto in = sign_in(*db.db, student, at);
  ASSERT_TRUE(in) << in.error();
}

}  // namespace ovaro::testing::change_of_student
