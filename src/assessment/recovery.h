#pragma once
// Attempts left unfinished when the program ended: confirmed, with saved answers, never submitted
// locally and with no submission on its way to the service. The pages offer them back to the student
// after sign-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::assessment::recovery {

struct UnsubmittedAttempt {
  std::string attempt_id;
  std::string assessment_id;
  std::string title;
  std::int64_t answer_count = 0;
  std::optional<std::string> close_date;
  bool is_past_close = false;

  bool operator==(const UnsubmittedAttempt&) const = default;
};

// {"attempt_id", "assessment_id", "title", "answer_count", "close_date", "is_past_close"}, in that order.
base::json::Ordered to_json(const UnsubmittedAttempt& attempt);

// True when the close date reads as a point in time (RFC 3339 with its offset, else a date and time
// without a zone taken as UTC) strictly before `now_ms`; false for anything else.
bool is_past_close(std::string_view close_date, std::int64_t now_ms);

// The attempts to offer back, in the order they were first stored, read through the reader connection.
// A row that cannot be read is left out (an attempt without an assessment id lists with ""). Writes
// "[Recovery] Found <n> unsubmitted attempt(s)" to stderr.
// Errors: the engine's text when the listing fails, or the poisoned-lock text.
Result<std::vector<UnsubmittedAttempt>> check_unsubmitted_attempts(db::DbState& db);

}  // namespace ovaro::assessment::recovery
