/*
 * Reads and replaces the single row of two tables, both pinned to id 1, so that INSERT OR REPLACE
 * overwrites the previous record instead of adding another. Reads take the reader connection and
 * writes go through write_one. The two reads differ on failure: device_profile passes the error
 * on, while screen_share_grant folds it into none.
 */
#include "db/machine_records.h"

#include "db/statements.h"

namespace ovaro::db::machine_records {

Result<std::optional<StoredProfile>> device_profile(DbState& db) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached("SELECT data, profiled_at FROM device_profile WHERE id = 1");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // No row is a successful answer without a profile, kept apart from the step error above.
  if (!*row) return std::optional<StoredProfile>();
  return std::optional<StoredProfile>(StoredProfile{stmt->text(0).value_or(""), stmt->int64(1)});
}

Status save_device_profile(DbState& db, std::string_view data, std::int64_t profiled_at) {
  return write_one(db, "", "INSERT OR REPLACE INTO device_profile (id, data, profiled_at) VALUES (1, ?1, ?2)", data,
                   profiled_at);
}

std::optional<std::string> screen_share_grant(DbState& db) {
  auto conn = db.reader();
  if (!conn) return std::nullopt;
  auto stmt = (*conn)->cached("SELECT token FROM screen_share_grant WHERE id = 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

Status save_screen_share_grant(DbState& db, std::string_view token, std::int64_t saved_at) {
  return write_one(db, "", "INSERT OR REPLACE INTO screen_share_grant (id, token, saved_at) VALUES (1, ?1, ?2)", token,
                   saved_at);
}

}  // namespace ovaro::db::machine_records
