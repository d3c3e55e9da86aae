/*
 * Stores assessment documents as JSON text in SQLite, with the limit, the attempts used and the
 * service's time in columns of their own, and reads them back. A save reads the old row, merges in
 * what this computer knows of its own submissions, writes the row and only then has the change
 * announced. The statements that write the submissions count to a row already there take the
 * larger value, so an outdated reply cannot lower it. Public functions take the writer from
 * DbState, while helpers work on a connection their caller already holds.
 */
#include "db/assessments.h"

#include <algorithm>
#include <limits>

#include "db/assessment_changes.h"
#include "db/cache.h"
#include "db/statements.h"

namespace ovaro::db::assessments {
namespace {

using base::json::Json;

// The stored count only ever rises.
constexpr std::string_view kRaiseCount =
    "UPDATE assessments SET submissions_count = MAX(submissions_count, ?1), updated_at = ?2 WHERE id = ?3";

// Counts come from the service; a subtraction of extreme values saturates instead of wrapping.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Subtracting a negative can only overflow upwards and subtracting a positive only downwards, so
  // the sign of b picks the limit: the largest value minus -1 stays the largest value.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// SQLite may hold another type than the column declares and would convert it on reading. Checking
// the type first keeps text such as 'x' from passing as 0.
std::optional<std::int64_t> integer_column(const sql::Statement& stmt, int column) {
  if (stmt.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  return stmt.int64(column);
}

// The row counts as stored only when both of its counters read as integers.
std::optional<StoredRow> stored_row(sql::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT server_updated_at, submissions_count FROM assessments WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  // A failed query and a missing row look the same to the caller: both mean not stored.
  if (!row || !*row) return std::nullopt;
  auto server_updated_at = integer_column(*stmt, 0);
  auto submissions_count = integer_column(*stmt, 1);
  if (!server_updated_at || !submissions_count) return std::nullopt;
  return StoredRow{*server_updated_at, *submissions_count};
}

// With a limit of 3 and 2 left, one attempt is used; a stored count of 2 still wins. For a new row
// a negative difference, as from 5 left of 3, becomes 0.
std::int64_t count_to_write(const DocumentFields& fields, const std::optional<StoredRow>& stored) {
  std::optional<std::int64_t> used;
  if (fields.attempts_left) used = saturating_sub(fields.limit, *fields.attempts_left);
  if (stored) return used ? std::max(stored->submissions_count, *used) : stored->submissions_count;
  return used ? std::max<std::int64_t>(*used, 0) : 0;
}

// The attempts left and used, in both spellings of the service, as the pages read them.
void write_counts(Json& document, std::int64_t limit, std::int64_t used) {
  // Both spellings are written together so that they cannot disagree. With a limit of 1 and 3
  // used, the attempts left are -2.
  const std::int64_t left = saturating_sub(limit, used);  // may be negative
  document["attempts_left"] = left;
  document["attemptsLeft"] = left;
  document["submissions_count"] = used;
  document["submissionsCount"] = used;
}

// The attempts a document says were used: from its attempts left, else its own count; none when it says
// neither.
std::optional<std::int64_t> reported_used(const Json& document, const DocumentFields& fields) {
  // Attempts left take precedence over a count in the document, matching how count_to_write
  // derives the used attempts.
  if (fields.attempts_left) return saturating_sub(fields.limit, *fields.attempts_left);
  for (auto key : {"submissions_count", "submissionsCount"}) {
    if (auto count = base::json::i64_of(base::json::member(document, key))) return count;
  }
  return std::nullopt;
}

bool submitted_here(sql::Connection& conn, std::string_view attempt_id) {
  auto stmt = conn.prepare("SELECT 1 FROM submissions WHERE attempt_id = ?1 LIMIT 1");
  // If the lookup fails, the attempt is treated as not submitted here and the document keeps
  // naming it.
  if (!stmt || !stmt->bind(1, attempt_id)) return false;
  auto row = stmt->step();
  return row && *row;
}

// A reply read before the service had this computer's submission must not take it back: the document
// keeps the attempts used that the stored count (which only rises) holds, and an attempt submitted here
// is no longer named as in progress.
Json with_own_submissions(sql::Connection& conn, const Json& document, const DocumentFields& fields,
                          std::int64_t count) {
  // Works on a copy because the caller's document is const. With a limit of 3, a reply saying 3
  // left reports 0 used; if the stored count is 1, the copy says 2 left and 1 used. A reply that
  // reports no usage gets no counts added.
  Json kept = document;
  // A count of none kept says nothing of this computer's submissions: a reply's own odd figures stay as sent.
  if (auto used = reported_used(document, fields); used && count > 0 && *used < count)
    write_counts(kept, fields.limit, count);
  const Json* in_progress = base::json::member(document, "in_progress_attempt_id");
  if (in_progress && in_progress->is_string() && submitted_here(conn, in_progress->get<std::string>()))
    kept["in_progress_attempt_id"] = nullptr;
  return kept;
}

}  // namespace

// The text comes back unparsed, so a caller can tell a missing row from a document that does not
// parse.
std::optional<std::string> stored_text(sql::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT data FROM assessments WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

// Returns none both for a missing row and for text that does not parse. The save tells the two
// apart by also calling stored_row.
std::optional<Json> stored_document(sql::Connection& conn, std::string_view id) {
  auto data = stored_text(conn, id);
  if (!data) return std::nullopt;
  auto parsed = base::json::parse(*data);
  return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

Result<AssessmentSaveResult> db_save_assessments(DbState& db, const std::vector<Json>& documents) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // One time for the whole batch: the rows share it as updated_at, and closing times are judged
  // against it.
  const std::int64_t now = now_ms();
  auto marker = cache::has_entry(**conn, kBaselineMarkerKey);
  // A marker that cannot be read counts as absent, so such a save is silent.
  const bool baseline_done = marker && *marker;

  AssessmentSaveResult out;
  for (const auto& document : documents) {
    auto fields = read_document_fields(document);
    if (!fields) continue;
    // The old row and document must be read before the write below; afterwards the comparison
    // would set the new document against itself.
    auto stored = stored_row(**conn, fields->id);
    std::optional<Json> old_document;
    if (stored) old_document = stored_document(**conn, fields->id);
    const std::int64_t count = count_to_write(*fields, stored);
    const Json kept = with_own_submissions(**conn, document, *fields, count);

    // The count is raised with MAX in the statement too, while the document, time and limit are
    // replaced even when the new time is earlier.
    auto written = (*conn)->execute(
        "INSERT INTO assessments (id, data, server_updated_at, updated_at, max_attempts, submissions_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE "
        "SET data=excluded.data, "
        "server_updated_at=excluded.server_updated_at, "
        "updated_at=excluded.updated_at, "
        "max_attempts=excluded.max_attempts, "
        "submissions_count=MAX(assessments.submissions_count, excluded.submissions_count)",
        fields->id, base::json::dump(kept), fields->server_time, now, fields->limit, count);
    // The first failure ends the save: later documents are not written, and a first save leaves no
    // marker, so the next one is silent too.
    if (!written) return fail("db_save_assessments row", written.error());

    // Until the first save has happened everything is "new"; announcing it would flood the student.
    if (!baseline_done) continue;
    // Runs after the write, so a row that failed uses up no cooldown. The struct refers to `kept`
    // and `fields`, which live until the end of this pass. Passing `kept` instead of the raw reply
    // compares what is really stored.
    announce_changes(**conn, {kept, *fields, stored, std::move(old_document), count}, now, out);
  }
  // Reached even for an empty list, so a first save without documents also ends the silent phase.
  if (!baseline_done) {
    const std::int64_t stamp = now_ms();
    (void)cache::write_entry(**conn, kBaselineMarkerKey, std::to_string(stamp), stamp);
  }
  return out;
}

Result<std::optional<std::string>> get_local_assessment(DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return stored_text(**conn, assessment_id);
}

Result<std::string> get_local_assessments(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // Most recently written first. Rows of one save share their updated_at, so this sets no order
  // among them.
  auto stmt = (*conn)->prepare("SELECT data FROM assessments ORDER BY updated_at DESC");
  if (!stmt) return fail(stmt.error());
  Json documents = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());  // the query failed, not one row
    if (!*row) break;
    auto data = stmt->text(0);
    if (!data) continue;
    // A document that does not parse is left out, so one bad row does not hide the others. With no
    // rows the result is an empty array.
    if (auto parsed = base::json::parse(*data)) documents.push_back(std::move(*parsed));
  }
  return base::json::dump(documents);
}

// Failing to get the writer, a missing row and unreadable text all end as none; callers needing
// the cause must use a function that returns a Result.
std::optional<Json> db_get_assessment_data(DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return std::nullopt;
  return stored_document(**conn, assessment_id);
}

// Serves callers that already hold the connection. Unlike stored_row, it reports what went wrong,
// with a missing row as an error of its own.
Result<std::pair<std::int64_t, std::int64_t>> db_get_assessment_counts_with_conn(sql::Connection& conn,
                                                                                 std::string_view assessment_id) {
  constexpr std::string_view kStep = "db_get_assessment_counts";
  auto stmt = conn.prepare("SELECT max_attempts, submissions_count FROM assessments WHERE id = ?1");
  if (!stmt) return fail(kStep, stmt.error());
  if (auto bound = stmt->bind(1, assessment_id); !bound) return fail(kStep, bound.error());
  auto row = stmt->step();
  if (!row) return fail(kStep, row.error());
  if (!*row) return fail(kStep, kNoRows);
  auto max_attempts = integer_column(*stmt, 0);
  if (!max_attempts) return fail(kStep, "max_attempts is not an integer");
  auto submissions_count = integer_column(*stmt, 1);
  if (!submissions_count) return fail(kStep, "submissions_count is not an integer");
  // The limit comes first and the count second. Both have the same type, so a swap would still
  // compile.
  return std::pair{*max_attempts, *submissions_count};
}

Result<std::pair<std::int64_t, std::int64_t>> db_get_assessment_counts(DbState& db, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return db_get_assessment_counts_with_conn(**conn, assessment_id);
}

Result<std::vector<std::string>> db_get_known_assessment_ids(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT id FROM assessments");
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    // A failure midway returns the error and drops the ids gathered so far, so a partial list is
    // not taken for a full one.
    if (!row) return fail(row.error());
    if (!*row) return ids;
    if (auto id = stmt->text(0)) ids.push_back(std::move(*id));
  }
}

// Raises only the column and leaves the counts inside the JSON text alone. A lower count keeps the
// stored one but still renews updated_at, and an unknown id changes no row yet succeeds.
Status db_reconcile_submissions_count(DbState& db, std::string_view assessment_id, std::int64_t count) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto raised = (*conn)->execute(kRaiseCount, count, now_ms(), assessment_id); !raised)
    return fail("db_reconcile_submissions_count", raised.error());
  return {};
}

// Raises the column first and then brings the counts inside the stored document into line with it.
// An error from the later steps is reported after the column was already raised.
Status db_update_assessment_attempt_counts(DbState& db, std::string_view assessment_id, std::int64_t count) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  if (auto raised = (*conn)->execute(kRaiseCount, count, now_ms(), assessment_id); !raised)
    return fail("db_update_assessment_attempt_counts column", raised.error());

  auto data = stored_text(**conn, assessment_id);
  if (!data) return {};  // only the column was raised
  auto document = base::json::parse(*data);
  if (!document) return fail("patch parse", document.error());
  // An array or a scalar has no place for the counts (null becomes an object); the raised column stays.
  if (!document->is_object() && !document->is_null()) return {};

  // These values stand in if the row cannot be read back or a column is no integer.
  std::int64_t used = count;
  std::int64_t limit = 1;
  // The count is read back because the raise may have kept a larger one: with 4 stored and 2
  // passed in, the document must say 4. Here the count is column 0 and the limit column 1.
  auto stmt = (*conn)->prepare("SELECT submissions_count, max_attempts FROM assessments WHERE id = ?1");
  if (stmt && stmt->bind(1, assessment_id)) {
    if (auto row = stmt->step(); row && *row) {
      used = integer_column(*stmt, 0).value_or(count);
      limit = integer_column(*stmt, 1).value_or(1);
    }
  }
  write_counts(*document, limit, used);
  // Only the text changes here; updated_at was already renewed when the column was raised.
  if (auto patched = (*conn)->execute("UPDATE assessments SET data = ?1 WHERE id = ?2", base::json::dump(*document),
                                      assessment_id);
      !patched)
    return fail("db_update_assessment_attempt_counts json", patched.error());
  return {};
}

}  // namespace ovaro::db::assessments
