#pragma once
// The stored snapshots of an attempt (src/db/environment_snapshots.h keeps them) and the step that moves
// the unsynced ones into one queued item of kind "environment_snapshot".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/environment_snapshots.h"
#include "db/handle.h"
#include "environment/snapshot.h"
#include "platform/keychain.h"

namespace ovaro::environment {

using db::environment_snapshots::StoredSnapshot;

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

// The identifying members of a queued item, and the step that moves the unsynced rows into one item.
using db::environment_snapshots::ItemIds;
using db::environment_snapshots::queue_rows;

// The monitor's queue step: the user of the stored sign-in session (empty text without one), the attempt
// id as session id; logs "[ENV] Periodic flush: …" when it queued rows. Every failure is silent.
void queue_unsynced_snapshots(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                              std::string_view exam_id);

// The command flush_environment_snapshots: the same step with the identifiers the caller gives.
Status flush_environment_snapshots(db::DbState& db, const ItemIds& ids);

}  // namespace ovaro::environment
