#include "db/manifest_tokens.h"

#include "db/statements.h"

namespace ovaro::db::recordings {

using base::json::Json;

Result<std::vector<Json>> get_manifest_tokens(DbState& db, std::string_view attempt_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return query_rows(
      **conn,
      "SELECT type, manifest_id, token, total_chunks, received\n             FROM manifest_tokens WHERE attempt_id = ?1",
      [](const sql::Statement& row) -> std::optional<Json> {
        auto type = row.text(0);
        auto manifest_id = row.text(1);
        if (!type || !manifest_id || row.is_null(4)) return std::nullopt;
        auto token = row.text(2);
        auto total = row.opt_int64(3);
        return Json{{"type", *type},
                    {"manifestId", *manifest_id},
                    {"token", token ? Json(*token) : Json(nullptr)},
                    {"totalChunks", total ? Json(*total) : Json(nullptr)},
                    {"received", row.int64(4)}};
      },
      attempt_id);
}

Status upsert_manifest_token(DbState& db, std::string_view attempt_id, std::string_view type,
                             std::string_view manifest_id, const std::optional<std::string>& token,
                             std::optional<std::int64_t> total_chunks) {
  return write_one(db, "upsert_manifest_token",
                   "INSERT INTO manifest_tokens (attempt_id, type, manifest_id, token, total_chunks, received)\n"
                   "     VALUES (?1, ?2, ?3, ?4, ?5, 0)\n"
                   "     ON CONFLICT(attempt_id, type) DO UPDATE SET\n"
                   "       manifest_id  = excluded.manifest_id,\n"
                   "       token        = COALESCE(excluded.token, manifest_tokens.token),\n"
                   "       total_chunks = COALESCE(excluded.total_chunks, manifest_tokens.total_chunks)",
                   attempt_id, type, manifest_id, token, total_chunks);
}

}  // namespace ovaro::db::recordings
