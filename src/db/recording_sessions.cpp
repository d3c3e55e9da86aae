// The pages' recording sessions: one row per recorder run, kept and changed only by the pages.
#include <variant>
#include <vector>

#include "db/recording_rows.h"
#include "db/recordings.h"

namespace ovaro::db::recordings {
namespace {

using base::json::Json;

// recording_session_row_to_json reads these columns by position, so their order must match its
// calls. The trailing space separates the table name from the condition appended after it.
constexpr std::string_view kSessionColumns =
    "SELECT id, attempt_id, session_type, status, started_at, stopped_at, current_chunk_index, total_chunks, "
    "total_size, error_message FROM recording_sessions ";

std::string session_query(std::string_view condition) { return std::string(kSessionColumns) + std::string(condition); }

// The first row as JSON text, none when there is no row.
Result<std::optional<std::string>> first_session(sql::Statement& stmt) {
  // A step that fails is an error, whereas a step that finds no row is a successful empty answer.
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  auto object = recording_session_row_to_json(stmt);
  if (!object) return fail(object.error());
  return std::optional<std::string>(base::json::dump(*object));
}

using Bound = std::variant<std::string, std::int64_t>;

// Texts bind the JSON string, anything else the empty text; integers bind a JSON integer within the
// signed 64-bit range, anything else (null, 12.5, 10.0, "7") 0.
Bound text_value(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }
Bound integer_value(const Json& value) {
  auto n = base::json::read_i64(value);
  return n ? *n : 0;
}

struct UpdatableColumn {
  const char* key;
  const char* column;
  Bound (*bind)(const Json&);
};

// Column names enter the UPDATE text from this table alone: a page's key is looked up here and
// never becomes SQL, and keys not listed are ignored. The order here, not the order in the JSON,
// decides the order of the placeholders.
constexpr UpdatableColumn kUpdatable[] = {
    {"status", "status", text_value},
    {"stoppedAt", "stopped_at", integer_value},
    {"currentChunkIndex", "current_chunk_index", integer_value},
    {"totalChunks", "total_chunks", integer_value},
    {"totalSize", "total_size", integer_value},
    {"errorMessage", "error_message", text_value},
};

}  // namespace

Result<std::int64_t> create_recording_session(DbState& db, const std::string& attempt_id,
                                              const std::string& session_type) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto inserted = (*conn)->execute(
      "INSERT INTO recording_sessions (attempt_id, session_type, status, started_at, current_chunk_index, "
      "total_chunks, total_size) VALUES (?1, ?2, 'recording', ?3, 0, 0, 0)",
      attempt_id, session_type, now_ms());
  if (!inserted) return fail("create_recording_session", inserted.error());
  // The id is read while the writer connection is still held, before another insert on it could
  // change the last row id.
  return (*conn)->last_insert_rowid();
}

Result<std::optional<std::string>> get_recording_session(DbState& db, std::int64_t session_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(session_query("WHERE id = ?1"));
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(session_id); !bound) return fail(bound.error());
  return first_session(*stmt);
}

// Sets the columns whose keys are present and leaves the others alone. A present null differs from
// an absent key: {"stoppedAt":null} stores 0. An id without a row still succeeds, since the number
// of changed rows is not looked at.
Status update_recording_session(DbState& db, std::int64_t session_id, std::string_view update_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto update = base::json::parse(update_json);
  if (!update) return fail(update.error());

  std::string clauses;
  std::vector<Bound> values;
  if (update->is_object()) {
    for (const auto& field : kUpdatable) {
      auto it = update->find(field.key);
      if (it == update->end()) continue;
      if (!clauses.empty()) clauses += ", ";
      // ?1 is the session id, so the first value takes ?2: {"totalSize":9,"status":"stopped"}
      // gives "status = ?2, total_size = ?3".
      clauses += std::string(field.column) + " = ?" + std::to_string(values.size() + 2);
      values.push_back(field.bind(*it));
    }
  }
  // An empty SET list is not valid SQL, so "{}", a non-object or unknown keys alone end here as a
  // success.
  if (values.empty()) return {};

  auto stmt = (*conn)->prepare("UPDATE recording_sessions SET " + clauses + " WHERE id = ?1");
  if (!stmt) return fail("update_recording_session", stmt.error());
  Status bound = stmt->bind(1, session_id);
  // The first failed bind ends the loop. Value i binds at i + 2, matching the numbers written into
  // the clauses.
  for (std::size_t i = 0; bound && i < values.size(); ++i) {
    bound = std::visit([&](const auto& v) { return stmt->bind(static_cast<int>(i + 2), v); }, values[i]);
  }
  if (!bound) return fail("update_recording_session", bound.error());
  if (auto done = stmt->run(); !done) return fail("update_recording_session", done.error());
  return {};
}

Result<std::string> get_sessions_for_attempt(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return list_json(**conn, session_query("WHERE attempt_id = ?1 ORDER BY started_at DESC"),
                   recording_session_row_to_json, attempt_id);
}

Result<std::optional<std::string>> get_active_session(DbState& db, const std::string& attempt_id,
                                                      const std::string& session_type) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      session_query("WHERE attempt_id = ?1 AND session_type = ?2 AND status = 'recording' ORDER BY id DESC LIMIT 1"));
  // A failure to prepare, bind, step or read the row answers as no active session; a failure to
  // get the connection, above, is still reported.
  if (!stmt || !stmt->bind_all(attempt_id, session_type)) return std::optional<std::string>();
  auto session = first_session(*stmt);
  return session ? *session : std::optional<std::string>();
}

}  // namespace ovaro::db::recordings
