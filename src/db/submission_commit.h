#pragma once
// The local submission of an attempt, in two steps around the building of its queue items: what the
// store holds of the attempt, read in one go, and every write of the submission committed together
// (the queue items, the events and snapshots they carry marked sent, the assessment's count raised, the
// submission row, the attempt's record), written through to the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/activity.h"
#include "db/environment_snapshots.h"
#include "db/handle.h"

namespace ovaro::db::submission_commit {

struct Reading {
  base::json::Json record;
  std::int64_t max = 1;
  std::int64_t count = 0;
  std::optional<std::int64_t> highest;  // the highest submission number stored for the attempt
  std::string answers = "[]";           // the array of the answer documents, as text
  std::vector<activity::StoredEvent> events;
  std::vector<environment_snapshots::StoredSnapshot> snapshots;
};
// The attempt's record (error "Attempt not found" without one), the assessment's limit and count (from
// the record when the assessment is not stored), and what the submission carries.
Result<Reading> read_attempt(DbState& db, std::string_view attempt_id, std::string_view assessment_id);

// The texts of the queue items, built from a Reading.
struct Items {
  std::optional<std::string> activity;
  std::vector<std::string> locations;
  std::vector<std::int64_t> event_ids;  // the events the items carry
  std::optional<std::string> snapshots;
  std::string submit;
  std::string stop_session;
};
// Every write commits together or not at all; answers the submission's number. Errors are the engine's.
Result<std::int64_t> commit(DbState& db, const Reading& reading, const Items& items, std::string_view attempt_id,
                            std::string_view assessment_id, std::int64_t now_ms);

}  // namespace ovaro::db::submission_commit
