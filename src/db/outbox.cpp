/*
 * Keeps the queue of work to be sent in the sync_queue table, where an item's status decides which
 * function may take it next. An item starts as 'pending', is read by due_items, turned to
 * 'processing' by claim, and then given a new status by settle or deleted by remove. A 'failed' or
 * 'needs_signin' item stays out of due_items until a reviving function, or for a failed one
 * upsert_unique, puts it back to 'pending'. The status column is all that ties these steps
 * together, so a new status has to be weighed against the status lists in the queries below.
 */
#include "db/outbox.h"

#include <limits>

#include "db/statements.h"

namespace ovaro::db::outbox {
namespace {

// The items not yet settled for good.
constexpr std::string_view kUnsentWhere = "status IN ('pending', 'deferred', 'processing', 'needs_signin', 'failed')";

// A query that fails and a queue with no match both read as 0 here. Where the difference matters,
// use a function that answers a Result, as any_unsent does.
template <class... Args>
std::uint32_t count_or_zero(sql::Connection& conn, std::string_view sql, const Args&... args) {
  auto counted = query_int64(conn, sql, args...);
  return counted ? static_cast<std::uint32_t>(*counted) : 0;
}

}  // namespace

// Does not look for an item already queued: two calls with the same attempt and kind leave two
// rows. upsert_unique is the one that reuses a row.
Result<std::int64_t> enqueue(sql::Connection& conn, std::string_view attempt_id, std::string_view kind,
                             std::string_view data, std::int64_t now_ms) {
  auto inserted = conn.execute(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) VALUES (?1, ?2, "
      "?3, ?4, 0, 'pending')",
      attempt_id, kind, data, now_ms);
  if (!inserted) return fail(inserted.error());
  // The row id belongs to the connection's latest insert, so it has to be read before anything
  // else is inserted on it.
  return conn.last_insert_rowid();
}

Result<std::int64_t> enqueue(DbState& db, std::string_view step, std::string_view attempt_id, std::string_view kind,
                             std::string_view data, std::int64_t now_ms) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = enqueue(**conn, attempt_id, kind, data, now_ms);
  // With an empty step the engine's text passes through unchanged, without a prefix.
  if (!inserted && !step.empty()) return fail(step, inserted.error());
  return inserted;
}

// An item in 'processing' is not reused, because its old data may be on its way already. If item 7
// is being sent when new data comes, a second row is added as 'pending' and item 7 is settled on
// its own.
Result<std::int64_t> upsert_unique(sql::Connection& conn, std::string_view attempt_id, std::string_view kind,
                                   std::string_view data, std::int64_t now_ms, std::string_view step) {
  // Puts the failing half into the prefix, so that a step "s" gives "s update" or "s insert"
  // before the cause.
  auto failed = [step](std::string_view what, const std::string& cause) -> Result<std::int64_t> {
    if (step.empty()) return fail(cause);
    return fail(std::string(step) + " " + std::string(what), cause);
  };
  std::optional<std::int64_t> open_item;
  // The lookup is scoped to this block, so its statement handle is given up before the table is
  // written below.
  if (auto lookup = conn.cached(
          "SELECT id FROM sync_queue WHERE attempt_id = ?1 AND queue_type = ?2 AND status IN ('pending', 'deferred', "
          "'failed') ORDER BY timestamp DESC LIMIT 1")) {
    if (lookup->bind_all(attempt_id, kind) && lookup->step().value_or(false)) open_item = lookup->int64(0);
  }
  if (open_item) {
    // New data starts afresh: the retries and the error of the old data would say nothing about
    // it. The new timestamp also moves the item back in the order of due_items. With items stamped
    // 100 and 200, replacing the first at 300 lets the second go ahead of it.
    auto updated = conn.execute(
        "UPDATE sync_queue SET data = ?1, timestamp = ?2, status = 'pending', retries = 0, last_error = NULL WHERE id "
        "= ?3",
        data, now_ms, *open_item);
    if (!updated) return failed("update", updated.error());
    return *open_item;
  }
  auto inserted = enqueue(conn, attempt_id, kind, data, now_ms);
  if (!inserted) return failed("insert", inserted.error());
  return inserted;
}

// Takes the items whatever their status, 'processing' ones included. A later settle by id then
// finds no row and changes nothing.
Result<std::int64_t> drop_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind) {
  return conn.execute("DELETE FROM sync_queue WHERE attempt_id = ?1 AND queue_type = ?2", attempt_id, kind);
}

// Matches every 'processing' row without knowing who claimed it, so it has to run before a worker
// claims anything. Run during a send, it would make that item due a second time.
Result<std::int64_t> release_stale_claims(DbState& db) {
  return write_counted(db, "", "UPDATE sync_queue SET status = 'pending' WHERE status = 'processing'");
}

// Reading does not reserve anything: until claim changes the status, a second call hands out the
// same items. With 25 items due, the last 5 come up once earlier ones have left 'pending' and
// 'deferred'.
Result<std::vector<DueItem>> due_items(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_rows(
      **conn,
      "SELECT id, attempt_id, queue_type, data, retries, timestamp FROM sync_queue WHERE status IN ('pending', "
      // Items of one millisecond in the order they were queued: the status index would otherwise hand
      // out the deferred ones first.
      "'deferred') ORDER BY timestamp ASC, id ASC LIMIT 20",
      [](const sql::Statement& row) -> std::optional<DueItem> {
        auto attempt = row.text(1);
        auto kind = row.text(2);
        auto data = row.text(3);
        auto id = int_column(row, 0), retries = int_column(row, 4), timestamp = int_column(row, 5);
        if (!attempt || !kind || !data || !id || !retries || !timestamp) return std::nullopt;
        return DueItem{*id, *attempt, *kind, *data, static_cast<std::int32_t>(*retries), *timestamp};
      });
}

// The try is stamped here, but retries is left alone: settle raises it, and then only when there
// is an error text. The answer is 0 when the item was deleted after due_items read it.
Result<std::int64_t> claim(DbState& db, std::int64_t item_id, std::int64_t now_ms) {
  return write_counted(db, "", "UPDATE sync_queue SET status = 'processing', last_tried_at = ?1 WHERE id = ?2", now_ms,
                       item_id);
}

// With an error, an item at 2 retries goes to 3; the sum is made in SQL, so no earlier read of the
// row is needed. Without one, retries and last_error stay as the last failed try left them.
Result<std::int64_t> settle(DbState& db, std::int64_t item_id, std::string_view status,
                            const std::optional<std::string>& error) {
  if (error)
    return write_counted(db, "",
                         "UPDATE sync_queue SET status = ?1, last_error = ?2, retries = retries + 1 WHERE id = ?3",
                         status, *error, item_id);
  return write_counted(db, "", "UPDATE sync_queue SET status = ?1 WHERE id = ?2", status, item_id);
}

// The outcome is dropped, so a caller is not told when the delete fails and the row stays in the
// queue.
void remove(DbState& db, std::int64_t item_id) {
  (void)write_counted(db, "", "DELETE FROM sync_queue WHERE id = ?1", item_id);
}

// Retries and last_error are kept here, unlike in retry_all_failed: signing in again does not give
// an item a fresh count.
void revive_waiting_for_sign_in(DbState& db) {
  (void)write_counted(db, "", "UPDATE sync_queue SET status = 'pending' WHERE status = 'needs_signin'");
}

void retry_all_failed(DbState& db) {
  (void)write_counted(
      db, "", "UPDATE sync_queue SET status = 'pending', retries = 0, last_error = NULL WHERE status = 'failed'");
}

// Items in 'needs_signin' are in neither number; any_waiting_for_sign_in reports those. Without an
// attempt the whole queue is counted. Failing to get the connection is an error, while a count
// that fails on it becomes 0.
Result<Counts> counts(DbState& db, const std::optional<std::string>& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  if (!attempt_id)
    return Counts{
        count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status IN ('pending', 'deferred', 'processing')"),
        count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status = 'failed'")};
  return Counts{
      count_or_zero(
          **conn,
          "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND status IN ('pending', 'deferred', 'processing')",
          *attempt_id),
      count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND status = 'failed'",
                    *attempt_id)};
}

// Also false when the reader cannot be had, so false does not prove that nothing waits.
bool any_waiting_for_sign_in(DbState& db) {
  auto conn = db.reader();
  if (!conn) return false;
  return count_or_zero(**conn, "SELECT COUNT(*) FROM sync_queue WHERE status = 'needs_signin'") > 0;
}

std::uint32_t unsent(sql::Connection& conn) {
  auto stmt = conn.cached("SELECT COUNT(*) FROM sync_queue WHERE " + std::string(kUnsentWhere));
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto value = int_column(*stmt, 0);
  // A number outside the 32-bit range answers 0 and is not cut down by the cast, which would turn
  // 4294967297 into 1.
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*value);
}

// Passes a failed read on as an error, since a plain false would look like an empty queue. EXISTS
// can stop at the first match, where a count goes through them all.
Result<bool> any_unsent(sql::Connection& conn) {
  auto found = query_int64(conn, "SELECT EXISTS (SELECT 1 FROM sync_queue WHERE " + std::string(kUnsentWhere) + ")");
  if (!found) return fail(found.error());
  return *found != 0;
}

// Takes the newest item whatever its status, so the caller sees a send under way as well as a
// failed one. None stands both for no such item and for a failed read.
std::optional<SubmitRow> latest_submit(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return std::nullopt;
  auto rows = query_rows(
      **conn,
      "SELECT status, retries, last_error, last_tried_at FROM sync_queue WHERE attempt_id = ?1 AND queue_type = "
      "'submit' ORDER BY timestamp DESC LIMIT 1",
      [](const sql::Statement& row) {
        // A status that cannot be read as text becomes empty and the row is kept, so an odd value
        // does not pass for "nothing submitted".
        return std::optional<SubmitRow>(
            SubmitRow{row.text(0).value_or(""), row.int64(1), row.text(2), row.opt_int64(3)});
      },
      attempt_id);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// Failed items are left to failed_of_kind, and one in 'needs_signin' is in neither count.
std::uint32_t open_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind) {
  return count_or_zero(conn,
                       "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND queue_type = ?2 AND status IN "
                       "('pending', 'deferred', 'processing')",
                       attempt_id, kind);
}

std::uint32_t failed_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind) {
  return count_or_zero(
      conn, "SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND queue_type = ?2 AND status = 'failed'",
      attempt_id, kind);
}

// The same change as retry_all_failed, narrowed to one attempt and kind. On the caller's
// connection it can share a transaction with the counts above.
Result<std::int64_t> revive_failed_of_kind(sql::Connection& conn, std::string_view attempt_id, std::string_view kind) {
  return conn.execute(
      "UPDATE sync_queue SET status = 'pending', retries = 0, last_error = NULL WHERE attempt_id = ?1 AND "
      "queue_type = ?2 AND status = 'failed'",
      attempt_id, kind);
}

Result<std::int64_t> upsert_unique(DbState& db, std::string_view attempt_id, std::string_view kind,
                                   std::string_view data) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // now_ms is the clock function here; in the overload above, a parameter of that name hides it.
  return upsert_unique(**conn, attempt_id, kind, data, now_ms());
}

}  // namespace ovaro::db::outbox
