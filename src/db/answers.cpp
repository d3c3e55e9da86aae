#include "db/answers.h"

#include "db/json_text.h"
#include "db/statements.h"

namespace ovaro::db::answers {
namespace {

using base::json::Json;

// The row's timestamp is the version mark that `mark_answer_rows_synced` compares, so every save must
// give the row a new one: two saves within one millisecond, or a clock set back, would otherwise
// repeat a mark the sync worker already read and let it mark the newer answer as sent.
constexpr std::string_view kUpsertUnsynced =
    "INSERT INTO answers (question_id, attempt_id, data, timestamp, synced) VALUES (?1, ?2, ?3, ?4, 0) "
    "ON CONFLICT(question_id, attempt_id) DO UPDATE SET data=excluded.data, "
    "timestamp=MAX(excluded.timestamp, answers.timestamp + 1), synced=0";

constexpr std::string_view kUpsertSynced =
    "INSERT INTO answers (question_id, attempt_id, data, timestamp, synced) VALUES (?1, ?2, ?3, ?4, 1) "
    "ON CONFLICT(question_id, attempt_id) DO UPDATE SET data=excluded.data, timestamp=excluded.timestamp, synced=1";

// The stored document, written as text: a save is on the exam page's way from one question to the next.
std::string answer_document(const std::string& attempt_id, const std::string& question_id,
                            std::string_view student_answer, bool synced) {
  return json_text::ObjectWriter()
      .string("attempt_id", attempt_id)
      .string("question_id", question_id)
      .json("student_answer", student_answer)
      .boolean("synced", synced)
      .integer("timestamp", now_ms())
      .take();
}

// The metadata a page sent, as the writer writes its value; null for text that is not JSON.
std::string metadata_text(const std::optional<std::string>& metadata) {
  if (!metadata) return "null";
  if (json_text::is_written_form(*metadata)) return *metadata;
  auto parsed = base::json::parse(*metadata);
  return parsed ? base::json::dump(*parsed) : "null";
}

struct OpenItem {
  std::int64_t id = 0;
  std::string status;
};

// The attempt's newest 'answer' item that the sync worker has not taken. A failed lookup counts as
// none: a second item is harmless, a missing one would leave the answers unsent.
//
// Every save asks, so the query is written to need no temporary table: max() takes the other columns from
// the newest row (no row gives one of nulls, which is left out) where an ORDER BY would sort into one, and
// the statuses are tested one by one on the attempt's rows where an IN list would be built into one.
std::optional<OpenItem> newest_open_answer_item(sql::Connection& conn, const std::string& attempt_id) {
  auto items = query_rows(
      conn,
      "SELECT id, status, max(timestamp) FROM sync_queue WHERE attempt_id = ?1 AND queue_type = 'answer' "
      "AND (+status = 'pending' OR +status = 'deferred' OR +status = 'failed')",
      [](const sql::Statement& row) -> std::optional<OpenItem> {
        auto id = int_column(row, 0);
        auto status = row.text(1);
        if (!id || !status) return std::nullopt;
        return OpenItem{*id, std::move(*status)};
      },
      attempt_id);
  if (!items || items->empty()) return std::nullopt;
  return std::move(items->front());
}

// Once the attempt is submitted its answers travel with the submission, so its answer queue stops: an
// edit that arrives after it (a page's write still in flight) is neither sent nor counted as waiting,
// also after the submission itself has been sent and its item is gone.
Status keep_answer_item_open(sql::Connection& conn, const std::string& attempt_id) {
  auto submitted =
      query_int64(conn,
                  "SELECT EXISTS (SELECT 1 FROM sync_queue WHERE attempt_id = ?1 AND queue_type = 'submit') "
                  "OR EXISTS (SELECT 1 FROM submissions WHERE attempt_id = ?1)",
                  attempt_id);
  if (!submitted) return fail(submitted.error());
  if (*submitted != 0) return {};

  auto item = newest_open_answer_item(conn, attempt_id);
  Result<std::int64_t> written = 0;
  if (!item) {
    Json data = Json::object();
    data["attemptId"] = attempt_id;
    written = conn.execute(
        "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) "
        "VALUES (?1, 'answer', ?2, ?3, 0, 'pending')",
        attempt_id, base::json::dump(data), now_ms());
  } else if (item->status == "failed") {
    written = conn.execute("UPDATE sync_queue SET status = 'pending', retries = 0, last_error = NULL WHERE id = ?1",
                           item->id);
  }
  if (!written) return fail(written.error());
  return {};
}

}  // namespace

Status save_answer(DbState& db, const std::string& attempt_id, const std::string& question_id,
                   const std::string& answer_text, const std::optional<std::string>& answer_url,
                   const std::optional<std::string>& metadata) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());

  const std::string student_answer = json_text::ObjectWriter()
                                         .json("metadata", metadata_text(metadata))
                                         .string("text", answer_text)
                                         .json("url", answer_url ? json_text::as_json_string(*answer_url) : "null")
                                         .take();
  const std::string document = answer_document(attempt_id, question_id, student_answer, false);

  // One commit for the answer and its queue work instead of one per write.
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("save_answer", tx.error());
  auto stored = (*conn)->execute(kUpsertUnsynced, question_id, attempt_id, document, now_ms());
  if (!stored) return fail("save_answer", stored.error());
  auto queued = keep_answer_item_open(**conn, attempt_id);
  // A failed queue step keeps the answer, as each write used to commit by itself (the next save repeats
  // the queue work), unless the engine itself gave up the whole transaction.
  if (!queued && !(*conn)->in_transaction()) return fail("save_answer", queued.error());
  if (auto committed = tx->commit(); !committed) return fail("save_answer", committed.error());
  if (!queued) return fail("save_answer queue", queued.error());
  return {};
}

Status bulk_save_answers(DbState& db, const std::string& attempt_id, const std::string& answers_json) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto answers = base::json::parse_array(answers_json);
  if (!answers) return fail(answers.error());

  for (const auto& element : *answers) {
    auto question = element.is_object() ? element.find("question_id") : element.end();
    if (question == element.end() || !question->is_string()) return fail("missing question_id");
    auto given = element.find("student_answer");
    const std::string student_answer = given != element.end() ? base::json::dump(*given) : "null";
    const auto& question_id = question->get_ref<const std::string&>();
    auto stored = (*conn)->execute(kUpsertSynced, question_id, attempt_id,
                                   answer_document(attempt_id, question_id, student_answer, true), now_ms());
    if (!stored) return fail("bulk_save_answers row", stored.error());
  }
  return {};
}

Status mark_answers_synced(DbState& db, const std::string& attempt_id, const std::vector<std::string>& question_ids) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  for (const auto& question_id : question_ids) {
    auto marked = (*conn)->execute("UPDATE answers SET synced = 1 WHERE attempt_id = ?1 AND question_id = ?2",
                                   attempt_id, question_id);
    if (!marked) return fail("mark_answers_synced", marked.error());
  }
  return {};
}

namespace {

// An answer list at about the length the last one had: the read reserves room for twice that, which
// spares the copies of growing the list row by row (room that is never written costs no memory).
Result<std::string> read_list(DbState& db, std::string_view sql, const std::string& attempt_id, ListForm form) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto& last_length = db.answer_list_length();
  auto list = query_documents(form, 2 * last_length.load(std::memory_order_relaxed), **conn, sql, attempt_id);
  if (list) last_length.store(list->size(), std::memory_order_relaxed);
  return list;
}

}  // namespace

Result<std::string> get_unsynced_answers(DbState& db, const std::string& attempt_id, ListForm form) {
  return read_list(db, "SELECT data FROM answers WHERE attempt_id = ?1 AND synced = 0", attempt_id, form);
}

Result<std::string> get_answers_for_attempt(DbState& db, const std::string& attempt_id, ListForm form) {
  return read_list(db, "SELECT data FROM answers WHERE attempt_id = ?1", attempt_id, form);
}

Status clear_answers_for_attempt(DbState& db, const std::string& attempt_id) {
  return write_one(db, "", "DELETE FROM answers WHERE attempt_id = ?1", attempt_id);
}

Status clear_attempt_data(DbState& db, const std::string& attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  for (auto sql : {"DELETE FROM answers WHERE attempt_id = ?1", "DELETE FROM flags WHERE attempt_id = ?1"}) {
    if (auto deleted = (*conn)->execute(sql, attempt_id); !deleted) return fail(deleted.error());
  }
  return {};
}

Result<std::vector<UnsyncedRow>> unsynced_answer_rows(DbState& db, const std::string& attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  return query_rows(
      **conn, "SELECT question_id, timestamp, data FROM answers WHERE attempt_id = ?1 AND synced = 0",
      [](const sql::Statement& row) -> std::optional<UnsyncedRow> {
        auto question_id = row.text(0);
        auto timestamp = int_column(row, 1);
        auto document = json_column(row, 2);
        if (!question_id || !timestamp || !document) return std::nullopt;
        return UnsyncedRow{std::move(*question_id), *timestamp, std::move(*document)};
      },
      attempt_id);
}

Status mark_answer_rows_synced(DbState& db, const std::string& attempt_id,
                               const std::vector<std::pair<std::string, std::int64_t>>& sent) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  for (const auto& [question_id, timestamp] : sent) {
    auto marked =
        (*conn)->execute("UPDATE answers SET synced = 1 WHERE attempt_id = ?1 AND question_id = ?2 AND timestamp = ?3",
                         attempt_id, question_id, timestamp);
    if (!marked) return fail("mark_answer_rows_synced", marked.error());
  }
  return {};
}

Result<std::vector<base::json::Json>> documents(sql::Connection& conn, std::string_view attempt_id) {
  return query_rows(
      conn, "SELECT data FROM answers WHERE attempt_id = ?1",
      [](const sql::Statement& row) { return json_column(row, 0); }, attempt_id);
}

Result<std::vector<base::json::Json>> documents(DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return documents(**conn, attempt_id);
}

Result<std::optional<std::string>> document_text(sql::Connection& conn, std::string_view question_id,
                                                 std::string_view attempt_id) {
  auto rows = query_rows(
      conn, "SELECT data FROM answers WHERE question_id = ?1 AND attempt_id = ?2",
      [](const sql::Statement& row) { return row.text(0); }, question_id, attempt_id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(rows->front()));
}

Status replace_document(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                        std::string_view data) {
  auto written = conn.execute("UPDATE answers SET data = ?1, synced = 0 WHERE question_id = ?2 AND attempt_id = ?3",
                              data, question_id, attempt_id);
  if (!written) return fail(written.error());
  return {};
}

Status set_answer_url(sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                      std::string_view url) {
  auto patched = conn.execute(
      "UPDATE answers SET data = json_set(data, '$.student_answer.url', ?1), synced = 0 WHERE question_id = ?2 AND "
      "attempt_id = ?3",
      url, question_id, attempt_id);
  if (!patched) return fail(patched.error());
  return {};
}

}  // namespace ovaro::db::answers
