#pragma once
// The signed-in student's attempts that hold work the course service has not received: an attempt still
// in progress, queue items not yet sent (a submission, answers, the attempt's start), recording pieces or
// attachments not yet uploaded. A sign-out keeps these for their student; the pages name them before it.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/sqlite.h"

namespace ovaro::db::unsent_work {

// The ids of those attempts, in no particular order.
Result<std::vector<std::string>> unsent_attempt_ids(sql::Connection& conn);

struct UnsentAttempt {
  std::string attempt_id;
  std::string assessment_id;
  std::string title;
  // "in_progress" while the attempt is still being answered, "submitted" once it was handed in.
  std::string state;
};

// The attempts with their titles (the stored assessment's, else the attempt's, else "Unknown Assessment").
Result<std::vector<UnsentAttempt>> list_unsent_attempts(DbState& db);

base::json::Ordered to_json(const UnsentAttempt& attempt);

}  // namespace ovaro::db::unsent_work
