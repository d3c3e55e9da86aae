#include "db/flags.h"

#include "db/statements.h"

namespace ovaro::db::flags {

Status toggle_question_flag(DbState& db, const std::string& attempt_id, const std::string& question_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // A lookup that fails counts as not flagged; the insert then ignores a row that is there after all,
  // so the question ends up flagged rather than the call failing.
  auto count = query_int64(**conn, "SELECT COUNT(*) FROM flags WHERE attempt_id = ?1 AND question_id = ?2", attempt_id,
                           question_id);
  const bool flagged = count && *count > 0;
  auto changed = flagged ? (*conn)->execute("DELETE FROM flags WHERE attempt_id = ?1 AND question_id = ?2", attempt_id,
                                            question_id)
                         : (*conn)->execute("INSERT OR IGNORE INTO flags (attempt_id, question_id) VALUES (?1, ?2)",
                                            attempt_id, question_id);
  if (!changed) return fail(changed.error());
  return {};
}

Result<std::string> get_flags_for_attempt(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto ids = query_rows(
      **conn, "SELECT question_id FROM flags WHERE attempt_id = ?1 ORDER BY question_id",
      [](const sql::Statement& row) { return row.text(0); }, attempt_id);
  if (!ids) return fail(ids.error());
  return base::json::dump(base::json::Json(*ids));
}

}  // namespace ovaro::db::flags
