#include "db/kept/assets.h"

namespace ovaro::db::kept::assets {
namespace {

// Newest first, the running total of the texts; a row whose total passes the budget goes. The row just
// kept is the newest, so it stays whenever it fits alone.
constexpr std::string_view kDropPastBudget =
    "DELETE FROM kept_assets WHERE rowid IN (SELECT rowid FROM (SELECT rowid, SUM(length(answer)) OVER "
    "(ORDER BY kept_at DESC) AS running FROM kept_assets) WHERE running > ?1)";

}  // namespace

// Each stamp lies after every earlier one, also within one millisecond, so that the answer kept or
// refreshed last is always the newest.
Result<bool> refresh_asset(DbState& db, std::string_view key) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto changed = (*conn)->execute(
      "UPDATE kept_assets SET kept_at = MAX(?1, (SELECT MAX(kept_at) + 1 FROM kept_assets)) WHERE asset_key = ?2",
      now_ms(), key);
  if (!changed) return fail("kept asset", changed.error());
  return *changed > 0;
}

Status keep_asset(DbState& db, std::string_view key, std::string_view answer, std::size_t budget) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("keep asset", tx.error());
  auto kept = (*conn)->execute(
      "INSERT INTO kept_assets (asset_key, answer, kept_at) "
      "VALUES (?2, ?3, MAX(?1, COALESCE((SELECT MAX(kept_at) + 1 FROM kept_assets), ?1))) "
      "ON CONFLICT(asset_key) DO UPDATE SET answer = excluded.answer, kept_at = excluded.kept_at",
      now_ms(), key, answer);
  if (!kept) return fail("keep asset", kept.error());
  if (auto dropped = (*conn)->execute(kDropPastBudget, static_cast<std::int64_t>(budget)); !dropped)
    return fail("keep asset", dropped.error());
  if (auto committed = tx->commit(); !committed) return fail("keep asset", committed.error());
  return {};
}

Result<std::optional<std::string>> kept_answer(DbState& db, std::string_view key) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT answer FROM kept_assets WHERE asset_key = ?1");
  if (!stmt) return fail("kept asset", stmt.error());
  if (auto bound = stmt->bind(1, key); !bound) return fail("kept asset", bound.error());
  auto row = stmt->step();
  if (!row) return fail("kept asset", row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->text(0);
}

}  // namespace ovaro::db::kept::assets
