#include "db/environment_snapshots.h"

#include <utility>

#include "db/outbox.h"
#include "db/statements.h"

namespace ovaro::db::environment_snapshots {
namespace {

using base::json::Json;

// The queue step's transaction takes the write lock before its first read. The monitor's handle and the
// command's handle run the step at nearly the same moment when monitoring stops; a transaction that read
// first could not be upgraded while the other writes and would fail with "database is locked" instead of
// waiting its turn.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(sql::Connection& conn) {
    if (auto begun = conn.execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
    return WriteTransaction(conn);
  }
  WriteTransaction(WriteTransaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction() {
    if (conn_ != nullptr) (void)conn_->execute("ROLLBACK");
  }
  Status commit() {
    auto done = std::exchange(conn_, nullptr)->execute("COMMIT");
    if (!done) return fail(done.error());
    return {};
  }

 private:
  explicit WriteTransaction(sql::Connection& conn) : conn_(&conn) {}
  sql::Connection* conn_;
};

}  // namespace

Result<std::vector<StoredSnapshot>> unsynced(sql::Connection& conn, std::string_view attempt_id) {
  return query_rows(
      conn,
      "SELECT id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac FROM environment_snapshots "
      "WHERE attempt_id = ?1 AND synced = 0 ORDER BY sequence ASC",
      [](const sql::Statement& row) -> std::optional<StoredSnapshot> {
        auto id = int_column(row, 0), sequence = int_column(row, 1), timestamp = int_column(row, 2);
        auto wifi = row.text(3), ble = row.text(4), hmac = row.text(5);
        if (!id || !sequence || !timestamp || !wifi || !ble || !hmac) return std::nullopt;
        if (!row.is_null(6) && !row.text(6)) return std::nullopt;
        auto wifi_list = base::json::parse(*wifi);
        auto summary = base::json::parse(*ble);
        return StoredSnapshot{*id, Json{{"bleSummary", summary ? *summary : Json(nullptr)},
                                        {"hmac", *hmac},
                                        {"prevHmac", row.is_null(6) ? Json(nullptr) : Json(*row.text(6))},
                                        {"sequence", *sequence},
                                        {"timestamp", *timestamp},
                                        {"wifiNetworks", wifi_list ? *wifi_list : Json::array()}}};
      },
      attempt_id);
}

Status mark_synced(sql::Connection& conn, const std::vector<std::int64_t>& ids) {
  auto marked = conn.execute(
      "UPDATE environment_snapshots SET synced = 1 WHERE id IN (SELECT value FROM json_each(?1))", json_id_list(ids));
  if (!marked) return fail(marked.error());
  return {};
}

bool persist(DbState& db, const Row& row) {
  auto conn = db.writer();
  if (!conn) return false;
  auto stored = (*conn)->execute(
      "INSERT OR IGNORE INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, "
      "prev_hmac, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
      row.attempt_id, row.sequence, row.timestamp, row.wifi_json, row.ble_json, row.hmac, row.prev_hmac);
  if (!stored) return false;
  if (*stored == 1) return true;
  // Ignored: the row counts as stored only when the one already there has this place in the chain.
  auto present =
      query_int64(**conn, "SELECT COUNT(*) FROM environment_snapshots WHERE attempt_id = ?1 AND sequence = ?2",
                  row.attempt_id, row.sequence);
  return present && *present > 0;
}

std::uint32_t count(DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return 0;
  auto counted = query_int64(**conn, "SELECT COUNT(*) FROM environment_snapshots WHERE attempt_id = ?1", attempt_id);
  return counted ? static_cast<std::uint32_t>(*counted) : 0;
}

Tail tail(DbState& db, std::string_view attempt_id) {
  Tail tail;
  auto conn = db.writer();
  if (!conn) return tail;
  auto last = query_rows(
      **conn, "SELECT hmac FROM environment_snapshots WHERE attempt_id = ?1 ORDER BY sequence DESC LIMIT 1",
      [](const sql::Statement& row) { return row.text(0); }, attempt_id);
  if (last && !last->empty()) tail.hmac = last->front();
  auto highest = query_rows(
      **conn, "SELECT MAX(sequence) FROM environment_snapshots WHERE attempt_id = ?1",
      [](const sql::Statement& row) { return int_column(row, 0); }, attempt_id);
  if (highest && !highest->empty()) tail.sequence = highest->front();
  return tail;
}

Result<std::uint32_t> queue_rows(DbState& db, const ItemIds& ids, std::int64_t now_ms, std::string_view insert_step) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = WriteTransaction::begin(**conn);
  if (!tx) return fail(tx.error());
  auto rows = unsynced(**conn, ids.attempt_id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return 0U;

  Json snapshots = Json::array();
  for (auto& row : *rows) snapshots.push_back(std::move(row.object));
  auto data = base::json::dump(Json{{"attemptId", ids.attempt_id},
                                    {"examId", ids.exam_id},
                                    {"sessionId", ids.session_id},
                                    {"snapshots", std::move(snapshots)},
                                    {"userId", ids.user_id}});
  auto inserted = outbox::enqueue(**conn, ids.attempt_id, "environment_snapshot", data, now_ms);
  if (!inserted) return insert_step.empty() ? fail(inserted.error()) : fail(insert_step, inserted.error());
  std::vector<std::int64_t> marked;
  marked.reserve(rows->size());
  for (const auto& row : *rows) marked.push_back(row.id);
  if (auto ok = mark_synced(**conn, marked); !ok) return fail(ok.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return static_cast<std::uint32_t>(rows->size());
}

}  // namespace ovaro::db::environment_snapshots
