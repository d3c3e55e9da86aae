/*
 * Keeps each exam attempt as one JSON document in a row, with its id and assessment id copied into
 * columns before the write. Calls on a DbState obtain a connection and mostly hand it to an
 * overload that works on the connection itself, so that a caller can also join several steps in
 * one transaction. The exam page's single save runs a guarded upsert that spares a submitted
 * attempt; the other saves here replace the row unconditionally.
 */
#include "db/attempts.h"

#include <algorithm>

#include "base/log.h"
#include "db/outbox.h"
#include "db/statements.h"

namespace ovaro::db::attempts {
namespace {

using base::json::Json;

// A conflict updates the existing row in place. A document without an assessment id also clears
// the column, since excluded then carries NULL.
constexpr std::string_view kUpsert =
    "INSERT INTO attempts (id, assessment_id, data) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET assessment_id=excluded.assessment_id, data=excluded.data";

// The exam page's own save (its clock's, every half minute) writes back a document it read a moment
// before. A submission committed in between has marked the attempt submitted or completed; the page's
// older copy, still in progress, is not written over it, or the attempt would read as reopened: kept as
// unsent work in progress at a sign-out, offered to resume. A copy that is not in progress is saved.
constexpr std::string_view kKeepSubmitted =
    " WHERE NOT (coalesce(CASE WHEN json_valid(attempts.data) THEN json_extract(attempts.data, '$.status') END, '') "
    "IN ('submitted', 'completed') "
    "AND coalesce(CASE WHEN json_valid(excluded.data) THEN json_extract(excluded.data, '$.status') END, '') "
    "IN ('in_progress', 'prefetched'))";

// An empty assessment_id is stored as NULL.
struct Keys {
  std::string id;
  std::optional<std::string> assessment_id;
};

// The row's key and its assessment column, read before anything is written.
Result<Keys> keys_of(const Json& document) {
  // Anything but an object ends in the same refusal as an object without an id, or with one that
  // is not text, such as {"id":5}.
  auto id = document.is_object() ? document.find("id") : document.end();
  if (id == document.end() || !id->is_string()) return fail("attempt missing id");
  Keys keys{id->get<std::string>(), std::nullopt};
  // Unlike the id, a missing or non-text assessment is no error: {"id":"A","assessment_id":7} is
  // stored under A with no assessment.
  if (auto assessment = document.find("assessment_id"); assessment != document.end() && assessment->is_string())
    keys.assessment_id = assessment->get<std::string>();
  return keys;
}

bool is_active(const Json& document) {
  if (!document.is_object()) return false;
  auto status = document.find("status");
  // The type is tested before the value, so a status such as 1 is simply not active.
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
  // The connection comes before the parsing, so a writer that is unavailable is reported ahead of
  // bad JSON. The save_document overload for a DbState checks in the opposite order.
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto document = base::json::parse(attempt_json);
  if (!document) return fail(document.error());
  auto keys = keys_of(*document);
  if (!keys) return fail(keys.error());
  // The condition belongs to the DO UPDATE part, so the insert of a new id is not held back by it.
  // With "submitted" stored, a copy "in_progress" changes nothing, while a copy "completed"
  // replaces the row.
  static const std::string page_upsert = std::string(kUpsert) + std::string(kKeepSubmitted);
  // The parsed document serves for the keys alone; what is bound is the text as it was sent.
  auto stored = (*conn)->execute(page_upsert, keys->id, keys->assessment_id, attempt_json);
  if (!stored) return fail("save_attempt", stored.error());
  // Zero can just mean that the condition refused the update: an insert or an update counts one
  // row, even if the values stay the same.
  if (*stored == 0)
    base::log_line("Attempts", "Kept submitted attempt " + keys->id + ": the page's copy in progress was older");
  return {};
}

Status save_attempts(DbState& db, const std::string& attempts_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // The whole array is parsed before the first write, so malformed text stores nothing.
  auto documents = base::json::parse_array(attempts_json);
  if (!documents) return fail(documents.error());
  // No transaction spans the loop: [{"id":"A"},{}] stores A and then answers "attempt missing id".
  for (const auto& document : *documents) {
    auto keys = keys_of(document);
    if (!keys) return fail(keys.error());
    if (auto stored = (*conn)->execute(kUpsert, keys->id, keys->assessment_id, base::json::dump(document)); !stored)
      return fail("save_attempts row", stored.error());
  }
  return {};
}

// An id without a row is a success too.
Status delete_attempt(DbState& db, const std::string& attempt_id) {
  return write_one(db, "", "DELETE FROM attempts WHERE id = ?1", attempt_id);
}

Result<std::string> get_all_attempts(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_documents(**conn, "SELECT data FROM attempts");
}

Result<std::optional<std::string>> get_attempt_by_assessment_id(DbState& db, const std::string& assessment_id) {
  // Reads through the reader, whereas the current_of_assessment overload for a DbState takes the
  // writer.
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto current = current_of_assessment(**conn, assessment_id);
  if (!current) return fail(current.error());
  if (!*current) return std::nullopt;
  return base::json::dump(**current);
}

Result<std::optional<Json>> document(sql::Connection& conn, std::string_view attempt_id) {
  auto stmt = conn.prepare("SELECT data FROM attempts WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind(1, attempt_id); !ok) return fail(ok.error());
  auto row = stmt->step();
  if (!row || !*row) return std::optional<Json>();
  auto text = stmt->text(0);
  if (!text) return std::optional<Json>();
  auto doc = base::json::parse(*text);
  // Passed on as an error, so that a damaged document is not mistaken for an attempt that does not
  // exist.
  if (!doc) return fail(doc.error());
  return std::optional<Json>(std::move(*doc));
}

Status upsert(sql::Connection& conn, std::string_view attempt_id, const std::optional<std::string>& assessment_id,
              std::string_view data) {
  // The data is neither parsed nor compared with the id, so the caller must keep the two in
  // agreement. The error stays bare because save_document puts its own prefix before it.
  if (auto saved = conn.execute(kUpsert, attempt_id, assessment_id, data); !saved) return fail(saved.error());
  return {};
}

Status save_document(sql::Connection& conn, const Json& attempt) {
  auto keys = keys_of(attempt);
  if (!keys) return fail(keys.error());
  if (auto saved = upsert(conn, keys->id, keys->assessment_id, base::json::dump(attempt)); !saved)
    return fail("db_save_attempt", saved.error());
  return {};
}

Result<std::optional<Json>> current_of_assessment(sql::Connection& conn, std::string_view assessment_id) {
  // Unreadable documents drop out here. The query names no order, so "first" and "last" below mean
  // the order in which the rows come back.
  auto documents = query_rows(
      conn, "SELECT data FROM attempts WHERE assessment_id = ?1",
      [](const sql::Statement& row) { return json_column(row, 0); }, assessment_id);
  if (!documents) return fail(documents.error());
  // Needed before back() below, which must not be called on an empty list.
  if (documents->empty()) return std::optional<Json>();
  auto active = std::ranges::find_if(*documents, is_active);
  // For completed, in_progress, prefetched this picks the second; for completed, submitted, with
  // none active, the last. Both branches name an element of the local list, so the document is
  // moved out, not copied.
  return std::optional<Json>(std::move(active != documents->end() ? *active : documents->back()));
}

Result<std::optional<Json>> document(DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // The dereferenced handle is a sql::Connection, which selects the other overload; this is no
  // recursion.
  return document(**conn, attempt_id);
}

Status save_document(DbState& db, const Json& attempt) {
  // A document without its id is refused before the database is asked for.
  if (auto keys = keys_of(attempt); !keys) return fail(keys.error());
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return save_document(**conn, attempt);
}

Result<std::optional<Json>> current_of_assessment(DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return current_of_assessment(**conn, assessment_id);
}

Status save_with_items(DbState& db, std::string_view attempt_id, const Json& attempt,
                       const std::vector<QueuedItem>& items) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // An early return below skips the commit and so drops the document and the items queued so far.
  // The transaction is declared after the connection and therefore ends before the connection is
  // given back.
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail(tx.error());
  // Uses the connection already held; the DbState overload would ask for the writer a second time.
  if (auto saved = save_document(**conn, attempt); !saved) return fail(saved.error());
  for (const auto& item : items) {
    // Items are filed under attempt_id, the document under its own "id". They are not compared
    // here, so the caller must pass the same attempt. Of two items of one kind in the list, the
    // later one replaces the earlier.
    auto queued = outbox::upsert_unique(**conn, attempt_id, item.kind, item.data, now_ms());
    if (!queued) return fail(queued.error());
  }
  return tx->commit();
}

Result<std::vector<UnsubmittedRow>> unsubmitted(sql::Connection& conn) {
  // A "submit" item in another state, such as 'failed', does not count as open, so its attempt is
  // still listed. An attempt without answers is left out.
  auto stmt = conn.prepare(
      "SELECT a.id, a.assessment_id, a.data,\n"
      "(SELECT COUNT(*) FROM answers ans WHERE ans.attempt_id = a.id) AS answer_count\n"
      "FROM attempts a\n"
      "WHERE json_extract(a.data, '$.status') = 'in_progress'\n"
      "AND (SELECT COUNT(*) FROM answers ans WHERE ans.attempt_id = a.id) > 0\n"
      "AND NOT EXISTS (\n"
      "SELECT 1 FROM submissions s WHERE s.attempt_id = a.id\n"
      ")\n"
      "AND NOT EXISTS (\n"
      "SELECT 1 FROM sync_queue sq\n"
      "WHERE sq.attempt_id = a.id\n"
      "AND sq.queue_type = 'submit'\n"
      "AND sq.status IN ('pending', 'deferred', 'processing')\n"
      ")");
  if (!stmt) return fail(stmt.error());
  std::vector<UnsubmittedRow> rows;
  // Unlike the lenient list reads, a step that fails fails the list: a partial list would hide attempts.
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    // A NULL assessment id reads as "", so that one odd row neither hides the others nor its own answers.
    auto attempt_id = stmt->text(0);
    auto assessment_id = stmt->is_null(1) ? std::optional<std::string>("") : stmt->text(1);
    auto data = stmt->text(2);
    auto answer_count = int_column(*stmt, 3);
    // Checked before the moves below, so an unreadable column costs this one row and the loop goes
    // on.
    if (!attempt_id || !assessment_id || !data || !answer_count) continue;
    rows.push_back({std::move(*attempt_id), std::move(*assessment_id), std::move(*data), *answer_count});
  }
  return rows;
}

}  // namespace ovaro::db::attempts
