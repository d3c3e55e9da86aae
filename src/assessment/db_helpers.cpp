#include "assessment/db_helpers.h"

#include "db/statements.h"

namespace ovaro::assessment::db_helpers {
namespace {

// The JSON documents of a query, in table order; unreadable rows are left out.
Result<std::vector<Json>> documents(db::sql::Connection& conn, std::string_view sql, std::string_view key) {
  return db::query_rows(
      conn, sql, [](const db::sql::Statement& row) { return db::json_column(row, 0); }, key);
}

bool is_open_status(const Json& attempt) {
  auto status = attempt.find("status");
  return status != attempt.end() && status->is_string() && (*status == "prefetched" || *status == "in_progress");
}

}  // namespace

Result<std::optional<Json>> get_attempt_in_conn(db::sql::Connection& conn, std::string_view attempt_id) {
  auto stmt = conn.prepare("SELECT data FROM attempts WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind(1, attempt_id); !ok) return fail(ok.error());
  auto row = stmt->step();
  if (!row || !*row) return std::optional<Json>();
  auto text = stmt->text(0);
  if (!text) return std::optional<Json>();
  auto doc = base::json::parse(*text);
  if (!doc) return fail(doc.error());
  return std::optional<Json>(std::move(*doc));
}

Status save_attempt_in_conn(db::sql::Connection& conn, const Json& attempt) {
  auto id = attempt.find("id");
  if (!attempt.is_object() || id == attempt.end() || !id->is_string()) return fail("attempt missing id");
  auto assessment = attempt.find("assessment_id");
  std::optional<std::string> assessment_id;
  if (assessment != attempt.end() && assessment->is_string()) assessment_id = assessment->get<std::string>();
  auto saved = conn.execute(
      "INSERT INTO attempts (id, assessment_id, data) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
      "assessment_id=excluded.assessment_id, data=excluded.data",
      id->get<std::string>(), assessment_id, base::json::dump(attempt));
  if (!saved) return fail("db_save_attempt", saved.error());
  return {};
}

Result<std::int64_t> upsert_unique_sync_queue_in_conn(db::sql::Connection& conn, std::string_view attempt_id,
                                                      std::string_view queue_kind, std::string_view data) {
  std::optional<std::int64_t> open_item;
  if (auto lookup = conn.prepare(
          "SELECT id FROM sync_queue WHERE attempt_id = ?1 AND queue_type = ?2 AND status IN ('pending', 'deferred', "
          "'failed') ORDER BY timestamp DESC LIMIT 1")) {
    if (lookup->bind_all(attempt_id, queue_kind) && lookup->step().value_or(false)) open_item = lookup->int64(0);
  }
  auto now = db::now_ms();
  if (open_item) {
    auto updated = conn.execute(
        "UPDATE sync_queue SET data = ?1, timestamp = ?2, status = 'pending', retries = 0, last_error = NULL WHERE id "
        "= ?3",
        data, now, *open_item);
    if (!updated) return fail("db_upsert_unique_sync_queue update", updated.error());
    return *open_item;
  }
  auto inserted =
      conn.execute("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES (?1, ?2, ?3, ?4)",
                   attempt_id, queue_kind, data, now);
  if (!inserted) return fail("db_upsert_unique_sync_queue insert", inserted.error());
  return conn.last_insert_rowid();
}

Result<std::optional<Json>> db_get_attempt(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return get_attempt_in_conn(**conn, attempt_id);
}

Result<std::optional<Json>> db_get_attempt_by_assessment(db::DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto all = documents(**conn, "SELECT data FROM attempts WHERE assessment_id = ?1", assessment_id);
  if (!all) return fail(all.error());
  if (all->empty()) return std::optional<Json>();
  for (auto& attempt : *all)
    if (is_open_status(attempt)) return std::optional<Json>(std::move(attempt));
  return std::optional<Json>(std::move(all->back()));
}

Status db_save_attempt(db::DbState& db, const Json& attempt) {
  auto id = attempt.find("id");
  if (!attempt.is_object() || id == attempt.end() || !id->is_string()) return fail("attempt missing id");
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return save_attempt_in_conn(**conn, attempt);
}

Status db_delete_attempt(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto deleted = (*conn)->execute("DELETE FROM attempts WHERE id = ?1", attempt_id);
  if (!deleted) return fail(deleted.error());
  return {};
}

Result<std::vector<Json>> db_get_answers(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return documents(**conn, "SELECT data FROM answers WHERE attempt_id = ?1", attempt_id);
}

Result<std::int64_t> db_upsert_unique_sync_queue(db::DbState& db, std::string_view attempt_id,
                                                 std::string_view queue_kind, std::string_view data) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return upsert_unique_sync_queue_in_conn(**conn, attempt_id, queue_kind, data);
}

}  // namespace ovaro::assessment::db_helpers
