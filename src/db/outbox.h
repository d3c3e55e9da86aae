#pragma once
// The outbox as the sync worker and the modules that fill it use it: items are enqueued (some at most
// once per attempt and kind), claimed when their turn comes, and settled by what the service answered.
// The functions that take a connection run on one the caller holds, so that they can join its
// transaction; the others lock the connection they need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::outbox {

// --- enqueue ---------------------------------------------------------------------------------------

// A new "pending" item; answers its id.
Result<std::int64_t> enqueue(sql::Connection& conn, std::string_view attempt_id, std::string_view kind,
                             std::string_view data, std::int64_t now_ms);
// The same on the writer; errors are prefixed by `step` when it is not empty.
Result<std::int64_t> enqueue(DbState& db, std::string_view step, std::string_view attempt_id, std::string_view kind,
                             std::string_view data, std::int64_t now_ms);
// Replaces the data of the attempt's open ("pending", "deferred" or "failed") item of that kind and puts
// it back to pending, or adds a new item; answers the item's id. Errors: "<step> update: <cause>" or
// "<step> insert: <cause>"; the engine's text alone when `step` is empty.
inline constexpr std::string_view kUpsertStep = "db_upsert_unique_sync_queue";
Result<std::int64_t> upsert_unique(sql::Connection& conn, std::string_view attempt_id, std::string_view kind,
                                   std::string_view data, std::int64_t now_ms, std::string_view step = kUpsertStep);
// The same on the writer of `db`, at the present time.
Result<std::int64_t> upsert_unique(DbState& db, std::string_view attempt_id, std::string_view kind,
                                   std::string_view data);
// Deletes the attempt's items of that kind; answers how many.
Result<std::int64_t> drop_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind);

// --- claim and settle ------------------------------------------------------------------------------

struct DueItem {
  std::int64_t id = 0;
  std::string attempt_id;
  std::string queue_type;
  std::string data;
  std::int32_t retries = 0;
  std::int64_t timestamp = 0;
};

// At start: items a stopped worker left "processing" go back to "pending"; answers how many.
Result<std::int64_t> release_stale_claims(DbState& db);
// At most 20 "pending" or "deferred" rows, oldest first; rows of unreadable types are left out.
Result<std::vector<DueItem>> due_items(DbState& db);
// The item is being sent: "processing", stamped with the time of the try.
Result<std::int64_t> claim(DbState& db, std::int64_t item_id, std::int64_t now_ms);
// What became of it; an error text is kept and counts a retry.
Result<std::int64_t> settle(DbState& db, std::int64_t item_id, std::string_view status,
                            const std::optional<std::string>& error);
void remove(DbState& db, std::int64_t item_id);
// "needs_signin" items go back to "pending" once the student signed in again.
void revive_waiting_for_sign_in(DbState& db);
// Every "failed" item goes back to "pending" with its retries cleared.
void retry_all_failed(DbState& db);

// --- counts ----------------------------------------------------------------------------------------

// 0 when a count cannot be read.
struct Counts {
  std::uint32_t open = 0;  // "pending", "deferred" or "processing"
  std::uint32_t failed = 0;
};
Result<Counts> counts(DbState& db, const std::optional<std::string>& attempt_id);
bool any_waiting_for_sign_in(DbState& db);
// Items not yet settled for good: open, failed, or waiting for a sign-in; 0 when it cannot be read.
std::uint32_t unsent(sql::Connection& conn);
// Whether any item is not yet settled for good, as unsent() counts them.
Result<bool> any_unsent(sql::Connection& conn);

// The attempt's newest "submit" item.
struct SubmitRow {
  std::string status;
  std::int64_t retries = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_tried_at;
};
std::optional<SubmitRow> latest_submit(DbState& db, const std::string& attempt_id);

// --- what holds an item back -----------------------------------------------------------------------

// Items of the attempt of that kind which are open, and which failed; 0 when they cannot be counted.
std::uint32_t open_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind);
std::uint32_t failed_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind);
// Failed items of that kind go back to "pending" with their retries cleared; answers how many.
Result<std::int64_t> revive_failed_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind);

}  // namespace ovaro::db::outbox
