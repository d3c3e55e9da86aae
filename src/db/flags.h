#pragma once
// Flagged questions of an attempt: one row in `flags` per flagged question. Local only, never queued
// for the service.
#include <string>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::flags {

// Flags an unflagged question and unflags a flagged one.
Status toggle_question_flag(DbState& db, const std::string& attempt_id, const std::string& question_id);

// The attempt's flagged question ids as a JSON array text, in byte order of the ids ("10" before "9").
Result<std::string> get_flags_for_attempt(DbState& db, const std::string& attempt_id);

}  // namespace ovaro::db::flags
