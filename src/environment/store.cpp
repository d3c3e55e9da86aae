#include "environment/store.h"

#include "auth/session.h"
#include "base/json.h"
#include "base/log.h"

namespace ovaro::environment {

bool persist_snapshot(db::DbState& db, const EnvironmentSnapshot& s) {
  return db::environment_snapshots::persist(db, {s.attempt_id, static_cast<std::int64_t>(s.sequence), s.timestamp,
                                                 wifi_json(s.wifi), ble_json(s.ble), s.hmac, s.prev_hmac});
}

std::uint32_t snapshot_count(db::DbState& db, std::string_view attempt_id) {
  return db::environment_snapshots::count(db, attempt_id);
}

ChainTail chain_tail(db::DbState& db, std::string_view attempt_id) {
  ChainTail tail{std::string(kChainStart), 1};
  auto stored = db::environment_snapshots::tail(db, attempt_id);
  if (stored.hmac) tail.prev_hmac = *stored.hmac;
  if (stored.sequence && *stored.sequence >= 0 && *stored.sequence < 0xFFFFFFFF)
    tail.next_sequence = static_cast<std::uint32_t>(*stored.sequence + 1);
  return tail;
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
