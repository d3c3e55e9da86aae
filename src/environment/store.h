#pragma once
// The stored snapshots of an attempt (table environment_snapshots) and the step that moves the unsynced
// ones into one sync-queue item of kind "environment_snapshot". Each operation holds the writer connection
// of the handle it is given from its first statement to its last.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/mod.h"
#include "db/sqlite.h"
#include "environment/snapshot.h"
#include "platform/keychain.h"

namespace ovaro::environment {

// A stored row as the service receives it inside an item: {"bleSummary", "hmac", "prevHmac", "sequence",
// "timestamp", "wifiNetworks"}, the stored JSON texts parsed back (an empty list or null where they do
// not parse), with the row's id for marking it.
struct StoredSnapshot {
  std::int64_t id = 0;
  base::json::Json object;
};
// The attempt's unsynced rows in ascending sequence, on a connection the caller holds; rows whose columns
// do not have their types are left out.
Result<std::vector<StoredSnapshot>> unsynced_snapshots(db::sql::Connection& conn, std::string_view attempt_id);

// Stores the snapshot; a snapshot whose (attempt, sequence) is stored already is dropped and the stored
// row stays. True when the row is stored now, whether by this call or an earlier one.
bool persist_snapshot(db::DbState& db, const EnvironmentSnapshot& snapshot);
// Rows of the attempt, synced or not; 0 when they cannot be counted.
std::uint32_t snapshot_count(db::DbState& db, std::string_view attempt_id);

// Where the attempt's chain goes on: the hmac of its highest sequence and that sequence plus one; the
// chain's start and 1 when nothing (readable) is stored.
struct ChainTail {
  std::string prev_hmac;
  std::uint32_t next_sequence = 1;
};
ChainTail chain_tail(db::DbState& db, std::string_view attempt_id);

// The identifying members of a queued item.
struct ItemIds {
  std::string attempt_id;
  std::string exam_id;
  std::optional<std::string> session_id;  // null when absent
  std::optional<std::string> user_id;     // null when absent
};

// Moves the attempt's unsynced rows, in ascending sequence, into one item and marks them, all in one
// transaction so that two handles running it at once never queue a row twice. Answers the number of rows
// queued (0: nothing to do, no item); errors carry the database's text, the insert's prefixed by
// `insert_step`.
Result<std::uint32_t> queue_rows(db::DbState& db, const ItemIds& ids, std::int64_t now_ms,
                                 std::string_view insert_step);

// The monitor's queue step: the user of the stored sign-in session (empty text without one), the attempt
// id as session id; logs "[ENV] Periodic flush: …" when it queued rows. Every failure is silent.
void queue_unsynced_snapshots(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                              std::string_view exam_id);

// The command flush_environment_snapshots: the same step with the identifiers the caller gives.
Status flush_environment_snapshots(db::DbState& db, const ItemIds& ids);

}  // namespace ovaro::environment
