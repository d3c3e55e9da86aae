/*
 * Keeps one row of state text per attempt in permission_states. Lookups run on the reader and
 * changes on the writer, except that update_permission_state also reads on the writer, so that its
 * read and its write happen under one hold of that connection. Saving and updating end in the same
 * upsert, and the JSON is parsed in the update alone.
 */
#include "db/permissions.h"

#include "base/json.h"

namespace ovaro::db::permissions {
namespace json = base::json;
namespace {

// The conflict target relies on attempt_id being unique in the table. A second save for an attempt
// replaces its whole state and adds no row.
constexpr std::string_view kUpsert =
    "INSERT INTO permission_states (attempt_id, state) VALUES (?1, ?2) "
    "ON CONFLICT(attempt_id) DO UPDATE SET state=excluded.state";

// The stored text; none when the attempt has no row. Engine errors, and a value that is not text, err.
Result<std::optional<std::string>> read_state(sql::Connection& conn, std::string_view attempt_id) {
  auto stmt = conn.prepare("SELECT state FROM permission_states WHERE attempt_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, attempt_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A missing row is a success that holds nothing, kept apart from the errors so that an update
  // may start from {} here but stops when the read fails.
  if (!*row) return std::optional<std::string>();
  auto state = stmt->text(0);
  if (!state) return fail("permission_states.state is not text");
  return state;
}

// The number of rows is dropped, so a delete that finds nothing is a success too.
template <class... Params>
Status run_on_writer(DbState& db, std::string_view sql, const Params&... params) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto done = (*conn)->execute(sql, params...); !done) return fail(done.error());
  return {};
}

}  // namespace

Result<std::optional<std::string>> get_permission_state(DbState& db, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  // Errors of the read end here and become none, while update_permission_state passes the same
  // errors on.
  auto state = read_state(**conn, attempt_id);
  if (!state) return std::optional<std::string>();
  return *state;
}

// Counts the row without looking at its state, so it is true even for a state that is not text,
// for which get_permission_state answers none.
Result<bool> has_permission_state(DbState& db, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM permission_states WHERE attempt_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, attempt_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row && stmt->int64(0) > 0;
}

Status save_permission_state(DbState& db, std::string_view attempt_id, std::string_view state_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto saved = (*conn)->execute(kUpsert, attempt_id, state_json); !saved)
    return fail("save_permission_state", saved.error());
  return {};
}

// Members are replaced whole, not merged deeper: {"a":1,"b":{"x":1}} updated with {"b":{"z":1}}
// gives {"a":1,"b":{"z":1}}. A null in the update is stored as null and does not remove the
// member.
Status update_permission_state(DbState& db, std::string_view attempt_id, std::string_view updates) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // A failed read must not count as "no state": the write below would drop every stored member.
  auto stored = read_state(**conn, attempt_id);
  if (!stored) return fail(stored.error());
  json::Json current = json::Json::object();
  if (const auto& text = *stored) {
    if (auto parsed = json::parse(*text)) current = std::move(*parsed);
  }
  auto update = json::parse(updates);
  if (!update) return fail(update.error());
  // When either side is not an object the merge is skipped, yet the row is still written: a stored
  // "[1, 2]" comes back as "[1,2]", and an attempt without a row gets "{}".
  if (update->is_object() && current.is_object()) {
    for (auto& [key, value] : update->items()) current[key] = value;
  }
  if (auto saved = (*conn)->execute(kUpsert, attempt_id, json::dump(current)); !saved) return fail(saved.error());
  return {};
}

Status clear_permission_state(DbState& db, std::string_view attempt_id) {
  return run_on_writer(db, "DELETE FROM permission_states WHERE attempt_id = ?1", attempt_id);
}

// The state goes in as a string, not as nested JSON, so text that is not JSON can be listed too.
// The query sets no order, so callers should not count on one.
Result<std::string> get_all_permission_states(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT attempt_id, state FROM permission_states");
  if (!stmt) return fail(stmt.error());
  json::Ordered records = json::Ordered::array();
  for (;;) {
    // A failed step is the query failing (the engine may prepare against a stale schema and find out
    // only here), not one unreadable row, so it rejects like a failed preparation.
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto attempt_id = stmt->text(0);
    auto state = stmt->text(1);
    // One row with a value that is not text is left out and does not cost the caller the rest of
    // the list.
    if (!attempt_id || !state) continue;
    json::Ordered record = json::Ordered::object();
    record["attemptId"] = std::move(*attempt_id);
    record["data"] = std::move(*state);
    records.push_back(std::move(record));
  }
  return json::dump(records);
}

Status clear_all_permission_states(DbState& db) { return run_on_writer(db, "DELETE FROM permission_states"); }

Status cleanup_completed_assessment_permissions(DbState& db, const std::vector<std::string>& active_attempt_ids) {
  // Has to come before the statement is built: SQLite accepts an empty NOT IN () and finds it true
  // for every row, which would clear the table.
  if (active_attempt_ids.empty()) return {};
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  std::string sql = "DELETE FROM permission_states WHERE attempt_id NOT IN (";
  for (size_t i = 0; i < active_attempt_ids.size(); ++i) {
    if (i > 0) sql += ", ";
    // Parameters count from 1, so three ids give "?1, ?2, ?3", and the binding below uses the same
    // i + 1. The ids themselves do not enter the SQL text.
    sql += "?" + std::to_string(i + 1);
  }
  sql += ")";
  // A list longer than the engine's parameter limit fails here, before anything is deleted.
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) return fail(stmt.error());
  for (size_t i = 0; i < active_attempt_ids.size(); ++i) {
    if (auto bound = stmt->bind(static_cast<int>(i + 1), active_attempt_ids[i]); !bound) return fail(bound.error());
  }
  return stmt->run();
}

}  // namespace ovaro::db::permissions
