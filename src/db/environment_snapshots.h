#pragma once
// The stored radio-environment snapshots of an attempt (table environment_snapshots), and the step that
// moves the unsynced ones into one queue item of kind "environment_snapshot".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::environment_snapshots {

// A stored row as the service receives it inside an item: {"bleSummary", "hmac", "prevHmac", "sequence",
// "timestamp", "wifiNetworks"}, the stored JSON texts parsed back (an empty list or null where they do
// not parse), with the row's id for marking it.
struct StoredSnapshot {
  std::int64_t id = 0;
  base::json::Json object;
};
// The attempt's unsynced rows in ascending sequence, on a connection the caller holds; rows whose columns
// do not have their types are left out.
Result<std::vector<StoredSnapshot>> unsynced(sql::Connection& conn, std::string_view attempt_id);
// Marks the rows sent, in one statement however many they are.
Status mark_synced(sql::Connection& conn, const std::vector<std::int64_t>& ids);

// The columns of one snapshot; the lists are JSON texts.
struct Row {
  std::string attempt_id;
  std::int64_t sequence = 0;
  std::int64_t timestamp = 0;
  std::string wifi_json, ble_json, hmac, prev_hmac;
};
// Stores the row unless one of its (attempt, sequence) is there already. True when such a row is stored
// now, whether by this call or an earlier one; false when the store failed.
bool persist(DbState& db, const Row& row);
// Rows of the attempt, synced or not; 0 when they cannot be counted.
std::uint32_t count(DbState& db, std::string_view attempt_id);

// The hmac of the attempt's highest sequence, and that sequence; each none when nothing (readable) is stored.
struct Tail {
  std::optional<std::string> hmac;
  std::optional<std::int64_t> sequence;
};
Tail tail(DbState& db, std::string_view attempt_id);

// The identifying members of a queued item.
struct ItemIds {
  std::string attempt_id;
  std::string exam_id;
  std::optional<std::string> session_id;  // null when absent
  std::optional<std::string> user_id;     // null when absent
};

// Moves the attempt's unsynced rows, in ascending sequence, into one item and marks them, all in one
// transaction that takes the write lock first, so that two handles running it at once never queue a row
// twice. Answers the number of rows queued (0: nothing to do, no item); errors carry the database's
// text, the insert's prefixed by `insert_step`.
Result<std::uint32_t> queue_rows(DbState& db, const ItemIds& ids, std::int64_t now_ms, std::string_view insert_step);

}  // namespace ovaro::db::environment_snapshots
