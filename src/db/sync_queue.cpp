#include "db/sync_queue.h"

#include "db/statements.h"

namespace ovaro::db::sync_queue {
namespace {

using base::json::Json;

}  // namespace

Json sync_queue_row_to_json(const sql::Statement& row) {
  Json item;
  item["id"] = row.int64(0);
  item["attemptId"] = row.text(1).value_or("");
  item["type"] = row.text(2).value_or("");
  item["data"] = row.text(3).value_or("");
  item["timestamp"] = row.int64(4);
  item["retries"] = row.int64(5);
  item["status"] = row.text(6).value_or("");
  auto last_error = row.text(7);
  item["lastError"] = last_error;
  return item;
}

Result<std::int64_t> add_to_sync_queue(DbState& db, std::string_view attempt_id, std::string_view queue_type,
                                       std::string_view payload_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = (*conn)->execute(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status)\n"
      "         VALUES (?1, ?2, ?3, ?4, 0, 'pending')",
      attempt_id, queue_type, payload_json, now_ms());
  if (!inserted) return fail("add_to_sync_queue", inserted.error());
  return (*conn)->last_insert_rowid();
}

Result<std::string> get_pending_sync_items(DbState& db, const std::optional<std::string>& attempt_id,
                                           const std::vector<std::string>& statuses) {
  static const std::vector<std::string> kDefault = {"pending", "deferred"};
  const auto& wanted = statuses.empty() ? kDefault : statuses;
  // Statuses are bound as parameters, never pasted into the statement.
  int first_status = attempt_id ? 2 : 1;
  std::string placeholders;
  for (size_t i = 0; i < wanted.size(); ++i)
    placeholders += (i ? ",?" : "?") + std::to_string(first_status + static_cast<int>(i));
  std::string sql =
      "SELECT id, attempt_id, queue_type, data, timestamp, retries, status, last_error\n"
      "         FROM sync_queue WHERE " +
      std::string(attempt_id ? "attempt_id = ?1 AND " : "") + "status IN (" + placeholders + ") ORDER BY timestamp";

  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (attempt_id) (void)stmt->bind(1, *attempt_id);
  for (size_t i = 0; i < wanted.size(); ++i) (void)stmt->bind(first_status + static_cast<int>(i), wanted[i]);

  Json items = Json::array();
  for (auto row = stmt->step();; row = stmt->step()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    // A row whose columns are not of the record's types is left out.
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_TEXT ||
        stmt->column_type(2) != SQLITE_TEXT || stmt->column_type(3) != SQLITE_TEXT ||
        stmt->column_type(4) != SQLITE_INTEGER || stmt->column_type(5) != SQLITE_INTEGER ||
        stmt->column_type(6) != SQLITE_TEXT)
      continue;
    items.push_back(sync_queue_row_to_json(*stmt));
  }
  return base::json::dump(items);
}

Result<std::int64_t> count_sync_queue_by_status(DbState& db, const std::optional<std::string>& attempt_id,
                                                std::string_view status) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = attempt_id ? (*conn)->prepare("SELECT COUNT(*) FROM sync_queue WHERE attempt_id = ?1 AND status = ?2")
                         : (*conn)->prepare("SELECT COUNT(*) FROM sync_queue WHERE status = ?1");
  if (!stmt) return fail(stmt.error());
  auto bound = attempt_id ? stmt->bind_all(*attempt_id, status) : stmt->bind_all(status);
  if (!bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->int64(0) : 0;
}

Status update_sync_queue_status(DbState& db, std::int64_t item_id, std::string_view status,
                                const std::optional<std::string>& last_error, bool increment_retries) {
  return write_one(db, "update_sync_queue_status",
                   increment_retries
                       ? "UPDATE sync_queue SET status = ?1, last_error = ?2, retries = retries + 1 WHERE id = ?3"
                       : "UPDATE sync_queue SET status = ?1, last_error = ?2 WHERE id = ?3",
                   status, last_error, item_id);
}

Result<std::int64_t> force_retry_all_failed(DbState& db) {
  return write_counted(
      db, "",
      "UPDATE sync_queue SET status = 'pending', retries = 0, last_error = NULL WHERE status IN ('failed', "
      "'processing')");
}

Result<std::int64_t> reset_failed_sync_items(DbState& db, std::int64_t max_retries) {
  return write_counted(db, "", "UPDATE sync_queue SET status = 'pending' WHERE status = 'failed' AND retries < ?1",
                       max_retries);
}

Status clear_old_sync_queue_items(DbState& db, std::int64_t older_than_ms) {
  return write_one(db, "", "DELETE FROM sync_queue WHERE status IN ('completed', 'failed') AND timestamp < ?1",
                   now_ms() - older_than_ms);
}

Status delete_sync_queue_item(DbState& db, std::int64_t item_id) {
  return write_one(db, "", "DELETE FROM sync_queue WHERE id = ?1", item_id);
}

Status bulk_delete_sync_queue_items(DbState& db, const std::vector<std::int64_t>& item_ids) {
  if (item_ids.empty()) return {};
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // One transaction: ids gathered by a call that fails are rolled back with it, so they can never
  // delete items in a later call.
  if (auto made = (*conn)->exec("CREATE TEMP TABLE IF NOT EXISTS _del_ids (id INTEGER PRIMARY KEY)"); !made)
    return made;
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail(tx.error());
  auto insert = (*conn)->prepare("INSERT OR IGNORE INTO temp._del_ids VALUES (?1)");
  if (!insert) return fail(insert.error());
  for (auto id : item_ids) {
    if (auto ok = insert->bind(1, id); !ok) return ok;
    if (auto ok = insert->run(); !ok) return ok;
    if (auto ok = insert->reset(); !ok) return ok;
  }
  if (auto ok =
          (*conn)->exec("DELETE FROM sync_queue WHERE id IN (SELECT id FROM temp._del_ids); DELETE FROM temp._del_ids");
      !ok)
    return ok;
  return tx->commit();
}

Status clear_sync_queue_for_attempt(DbState& db, std::string_view attempt_id) {
  return write_one(db, "", "DELETE FROM sync_queue WHERE attempt_id = ?1", attempt_id);
}

}  // namespace ovaro::db::sync_queue
