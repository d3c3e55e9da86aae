/*
 * Forwards the exam flow's reads and writes to the database modules, mostly in two layers. The
 * functions that take a DbState get the writer connection, return its error if there is none, and
 * do their work on it; those ending in _in_conn work on a connection passed in and never ask for
 * one. Reads go through the writer as well.
 */
#include "assessment/db_helpers.h"

#include "db/answers.h"
#include "db/attempts.h"
#include "db/outbox.h"

namespace ovaro::assessment::db_helpers {
namespace {

// A missing status, or one that is not a string, counts as not open.
bool is_open_status(const Json& attempt) {
  auto status = attempt.find("status");
  return status != attempt.end() && status->is_string() && (*status == "prefetched" || *status == "in_progress");
}

}  // namespace

Result<std::optional<Json>> get_attempt_in_conn(db::sql::Connection& conn, std::string_view attempt_id) {
  return db::attempts::document(conn, attempt_id);
}

Status save_attempt_in_conn(db::sql::Connection& conn, const Json& attempt) {
  return db::attempts::save_document(conn, attempt);
}

Result<std::int64_t> upsert_unique_sync_queue_in_conn(db::sql::Connection& conn, std::string_view attempt_id,
                                                      std::string_view queue_kind, std::string_view data) {
  return db::outbox::upsert_unique(conn, attempt_id, queue_kind, data, db::now_ms());
}

Result<std::optional<Json>> db_get_attempt(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // `conn` lives until the return value is made, so the connection is held for the whole call.
  return get_attempt_in_conn(**conn, attempt_id);
}

Result<std::optional<Json>> db_get_attempt_by_assessment(db::DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto all = db::attempts::documents_of_assessment(**conn, assessment_id);
  if (!all) return fail(all.error());
  if (all->empty()) return std::optional<Json>();
  // Stored order decides between several open attempts: with "submitted", "in_progress",
  // "prefetched" the second is returned. With none open the last is taken, which exists because
  // the empty list has returned above.
  for (auto& attempt : *all)
    if (is_open_status(attempt)) return std::optional<Json>(std::move(attempt));
  return std::optional<Json>(std::move(all->back()));
}

Status db_save_attempt(db::DbState& db, const Json& attempt) {
  auto id = attempt.find("id");
  // Checked before the writer is asked for, so a document without a string id is refused without
  // touching the database.
  if (!attempt.is_object() || id == attempt.end() || !id->is_string()) return fail("attempt missing id");
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return save_attempt_in_conn(**conn, attempt);
}

Status db_delete_attempt(db::DbState& db, std::string_view attempt_id) {
  // Hands on the DbState itself instead of a connection, so unlike the save and the queue upsert
  // it has no form here that joins a caller's transaction.
  return db::attempts::delete_attempt(db, std::string(attempt_id));
}

Result<std::vector<Json>> db_get_answers(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return db::answers::documents(**conn, attempt_id);
}

Result<std::int64_t> db_upsert_unique_sync_queue(db::DbState& db, std::string_view attempt_id,
                                                 std::string_view queue_kind, std::string_view data) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return upsert_unique_sync_queue_in_conn(**conn, attempt_id, queue_kind, data);
}

}  // namespace ovaro::assessment::db_helpers
