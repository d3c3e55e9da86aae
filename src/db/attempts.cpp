#include "db/attempts.h"

#include <algorithm>

#include "db/statements.h"

namespace ovaro::db::attempts {
namespace {

using base::json::Json;

constexpr std::string_view kUpsert =
    "INSERT INTO attempts (id, assessment_id, data) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET assessment_id=excluded.assessment_id, data=excluded.data";

struct Keys {
  std::string id;
  std::optional<std::string> assessment_id;
};

// The row's key and its assessment column, read before anything is written.
Result<Keys> keys_of(const Json& document) {
  auto id = document.is_object() ? document.find("id") : document.end();
  if (id == document.end() || !id->is_string()) return fail("attempt missing id");
  Keys keys{id->get<std::string>(), std::nullopt};
  if (auto assessment = document.find("assessment_id"); assessment != document.end() && assessment->is_string())
    keys.assessment_id = assessment->get<std::string>();
  return keys;
}

bool is_active(const Json& document) {
  if (!document.is_object()) return false;
  auto status = document.find("status");
  return status != document.end() && status->is_string() && (*status == "in_progress" || *status == "prefetched");
}

}  // namespace

Result<std::optional<std::string>> get_attempt(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT data FROM attempts WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (!stmt->bind(1, attempt_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

Status save_attempt(DbState& db, const std::string& attempt_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto document = base::json::parse(attempt_json);
  if (!document) return fail(document.error());
  auto keys = keys_of(*document);
  if (!keys) return fail(keys.error());
  if (auto stored = (*conn)->execute(kUpsert, keys->id, keys->assessment_id, attempt_json); !stored)
    return fail("save_attempt", stored.error());
  return {};
}

Status save_attempts(DbState& db, const std::string& attempts_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto documents = base::json::parse_array(attempts_json);
  if (!documents) return fail(documents.error());
  for (const auto& document : *documents) {
    auto keys = keys_of(document);
    if (!keys) return fail(keys.error());
    if (auto stored = (*conn)->execute(kUpsert, keys->id, keys->assessment_id, base::json::dump(document)); !stored)
      return fail("save_attempts row", stored.error());
  }
  return {};
}

Status delete_attempt(DbState& db, const std::string& attempt_id) {
  return write_one(db, "", "DELETE FROM attempts WHERE id = ?1", attempt_id);
}

Result<std::string> get_all_attempts(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_documents(**conn, "SELECT data FROM attempts");
}

Result<std::optional<std::string>> get_attempt_by_assessment_id(DbState& db, const std::string& assessment_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto documents = query_rows(
      **conn, "SELECT data FROM attempts WHERE assessment_id = ?1",
      [](const sql::Statement& row) { return json_column(row, 0); }, assessment_id);
  if (!documents) return fail(documents.error());
  if (documents->empty()) return std::nullopt;
  auto active = std::ranges::find_if(*documents, is_active);
  return base::json::dump(active != documents->end() ? *active : documents->back());
}

}  // namespace ovaro::db::attempts
