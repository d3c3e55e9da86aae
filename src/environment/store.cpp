#include "environment/store.h"

#include <utility>
#include <vector>

#include "auth/session.h"
#include "base/json.h"
#include "base/log.h"
#include "db/statements.h"

namespace ovaro::environment {
namespace {

using base::json::Json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The queue step's transaction takes the write lock before its first read. The monitor's handle and the
// command's handle run the step at nearly the same moment when monitoring stops; a transaction that read
// first could not be upgraded while the other writes and would fail with "database is locked" instead of
// waiting its turn.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(db::sql::Connection& conn) {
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
  explicit WriteTransaction(db::sql::Connection& conn) : conn_(&conn) {}
  db::sql::Connection* conn_;
};

}  // namespace

Result<std::vector<StoredSnapshot>> unsynced_snapshots(db::sql::Connection& conn, std::string_view attempt_id) {
  return db::query_rows(
      conn,
      "SELECT id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac FROM environment_snapshots "
      "WHERE attempt_id = ?1 AND synced = 0 ORDER BY sequence ASC",
      [](const db::sql::Statement& row) -> std::optional<StoredSnapshot> {
        auto id = db::int_column(row, 0), sequence = db::int_column(row, 1), timestamp = db::int_column(row, 2);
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

bool persist_snapshot(db::DbState& db, const EnvironmentSnapshot& s) {
  auto conn = db.writer();
  if (!conn) return false;
  auto stored = (*conn)->execute(
      "INSERT OR IGNORE INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, "
      "prev_hmac, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
      s.attempt_id, static_cast<std::int64_t>(s.sequence), s.timestamp, wifi_json(s.wifi), ble_json(s.ble), s.hmac,
      s.prev_hmac);
  if (!stored) return false;
  if (*stored == 1) return true;
  // Ignored: the row counts as stored only when the one already there has this place in the chain.
  auto present =
      db::query_int64(**conn, "SELECT COUNT(*) FROM environment_snapshots WHERE attempt_id = ?1 AND sequence = ?2",
                      s.attempt_id, static_cast<std::int64_t>(s.sequence));
  return present && *present > 0;
}

std::uint32_t snapshot_count(db::DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return 0;
  auto count = db::query_int64(**conn, "SELECT COUNT(*) FROM environment_snapshots WHERE attempt_id = ?1", attempt_id);
  return count ? static_cast<std::uint32_t>(*count) : 0;
}

ChainTail chain_tail(db::DbState& db, std::string_view attempt_id) {
  ChainTail tail{std::string(kChainStart), 1};
  auto conn = db.writer();
  if (!conn) return tail;
  auto last = db::query_rows(
      **conn, "SELECT hmac FROM environment_snapshots WHERE attempt_id = ?1 ORDER BY sequence DESC LIMIT 1",
      [](const db::sql::Statement& row) { return row.text(0); }, attempt_id);
  if (last && !last->empty()) tail.prev_hmac = last->front();
  auto highest = db::query_rows(
      **conn, "SELECT MAX(sequence) FROM environment_snapshots WHERE attempt_id = ?1",
      [](const db::sql::Statement& row) { return db::int_column(row, 0); }, attempt_id);
  if (highest && !highest->empty() && highest->front() >= 0 && highest->front() < 0xFFFFFFFF)
    tail.next_sequence = static_cast<std::uint32_t>(highest->front() + 1);
  return tail;
}

Result<std::uint32_t> queue_rows(db::DbState& db, const ItemIds& ids, std::int64_t now_ms,
                                 std::string_view insert_step) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = WriteTransaction::begin(**conn);
  if (!tx) return fail(tx.error());
  auto rows = unsynced_snapshots(**conn, ids.attempt_id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return 0U;

  Json snapshots = Json::array();
  for (auto& row : *rows) snapshots.push_back(std::move(row.object));
  auto data = base::json::dump(Json{{"attemptId", ids.attempt_id},
                                    {"examId", ids.exam_id},
                                    {"sessionId", optional_text(ids.session_id)},
                                    {"snapshots", std::move(snapshots)},
                                    {"userId", optional_text(ids.user_id)}});
  auto inserted = (*conn)->execute(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) VALUES (?1, "
      "'environment_snapshot', ?2, ?3, 0, 'pending')",
      ids.attempt_id, data, now_ms);
  if (!inserted) return insert_step.empty() ? fail(inserted.error()) : fail(insert_step, inserted.error());
  for (const auto& row : *rows) {
    if (auto marked = (*conn)->execute("UPDATE environment_snapshots SET synced = 1 WHERE id = ?1", row.id); !marked)
      return fail(marked.error());
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return static_cast<std::uint32_t>(rows->size());
}

void queue_unsynced_snapshots(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                              std::string_view exam_id) {
  auto session = auth::get_current_session(keychain);
  std::string user_id = session ? session->user.id : "";
  ItemIds ids{std::string(attempt_id), std::string(exam_id), std::string(attempt_id), std::move(user_id)};
  auto queued = queue_rows(db, ids, db::now_ms(), "");
  if (queued && *queued > 0)
    base::log_line("ENV", "Periodic flush: queued " + std::to_string(*queued) + " unsynced snapshots for attempt " +
                              std::string(attempt_id));
}

Status flush_environment_snapshots(db::DbState& db, const ItemIds& ids) {
  auto queued = queue_rows(db, ids, db::now_ms(), "flush_env_snapshots queue");
  if (!queued) return fail(queued.error());
  return {};
}

}  // namespace ovaro::environment
