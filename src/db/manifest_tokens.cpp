/*
 * Keeps one manifest row per attempt and type, and the count of chunks received for it.
 * upsert_manifest_token writes identity, token and total; increment_manifest_received alone
 * changes the count of an existing row, taking it from the chunk tables. The functions that use a
 * connection directly, reads included, take the writer.
 */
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
        // Type, manifest id and count are required: a row missing one yields no object. Token and
        // total may be absent.
        if (!type || !manifest_id || row.is_null(4)) return std::nullopt;
        auto token = row.text(2);
        auto total = row.opt_int64(3);
        return Json{{"type", *type},
                    {"manifestId", *manifest_id},
                    {"token", token},
                    {"totalChunks", total},
                    {"received", row.int64(4)}};
      },
      attempt_id);
}

Status upsert_manifest_token(DbState& db, std::string_view attempt_id, std::string_view type,
                             std::string_view manifest_id, const std::optional<std::string>& token,
                             std::optional<std::int64_t> total_chunks) {
  // `excluded` is the row offered by this call. With token T stored, a call giving no token and a
  // total of 12 leaves T and 12. `received` is missing from the update list on purpose: a new row
  // starts at 0, an existing one keeps its count.
  return write_one(db, "upsert_manifest_token",
                   "INSERT INTO manifest_tokens (attempt_id, type, manifest_id, token, total_chunks, received)\n"
                   "     VALUES (?1, ?2, ?3, ?4, ?5, 0)\n"
                   "     ON CONFLICT(attempt_id, type) DO UPDATE SET\n"
                   "       manifest_id  = excluded.manifest_id,\n"
                   "       token        = COALESCE(excluded.token, manifest_tokens.token),\n"
                   "       total_chunks = COALESCE(excluded.total_chunks, manifest_tokens.total_chunks)",
                   attempt_id, type, manifest_id, token, total_chunks);
}

// With three screen chunks of which two are uploaded, `received` becomes 2 however often this is
// called. Audio has its own table, without a type to filter on; other types are matched against
// chunk_type.
Status increment_manifest_received(DbState& db, std::string_view attempt_id, std::string_view type) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // Counted, not added to: repeating the call for a chunk already counted changes nothing.
  auto counted =
      type == "audio"
          ? query_int64(**conn, "SELECT COUNT(*) FROM audio_chunks WHERE attempt_id = ?1 AND uploaded = 1", attempt_id)
          : query_int64(**conn,
                        "SELECT COUNT(*) FROM video_chunks WHERE attempt_id = ?1 AND chunk_type = ?2 AND "
                        "uploaded = 1",
                        attempt_id, type);
  auto updated =
      (*conn)->execute("UPDATE manifest_tokens SET received = ?1\n         WHERE attempt_id = ?2 AND type = ?3",
                       counted.value_or(0), attempt_id, type);
  if (!updated) return fail("increment_manifest_received", updated.error());
  return {};
}

std::optional<Manifest> manifest_of(DbState& db, std::string_view attempt_id, std::string_view type) {
  auto conn = db.writer();
  if (!conn) return std::nullopt;
  auto rows = query_rows(
      **conn, "SELECT manifest_id, token FROM manifest_tokens WHERE attempt_id = ?1 AND type = ?2",
      [](const sql::Statement& found) -> std::optional<Manifest> {
        auto id = found.text(0);
        if (!id) return std::nullopt;
        return Manifest{std::move(*id), found.text(1)};
      },
      attempt_id, type);
  // The conflict key of the upsert allows one row per attempt and type, so the first row is the
  // whole answer.
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

}  // namespace ovaro::db::recordings
