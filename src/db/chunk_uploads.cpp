/*
 * Builds and runs the SQL that takes recording pieces through their upload: picking pending rows,
 * settling them as sent, failed or lost, counting them and making them eligible again. Two columns
 * carry the state: a row is picked while uploaded is 0 and retry_count is below 5, is out of tries
 * from 5 up, and counts as lost at 99. Video and audio rows sit in separate tables whose pending
 * queries differ in one column, so a single query builder serves both. The functions work on the
 * caller's connection, except retry_given_up, which takes the writer from the handle itself.
 */
#include "db/chunk_uploads.h"

#include <limits>

#include "db/statements.h"

namespace ovaro::db::chunk_uploads {
namespace {

constexpr std::string_view kVideoTable = "video_chunks";
constexpr std::string_view kAudioTable = "audio_chunks";

// Leaves out the attempts whose creation or start has not reached the service: their chunks would be
// refused. Finished queue items are deleted, so any such item still present holds its attempt back.
constexpr std::string_view kUnsyncedFilter =
    "attempt_id NOT IN (SELECT attempt_id FROM sync_queue WHERE queue_type IN ('create_attempt', 'start_attempt') "
    "AND status != 'completed') AND ";

// Only the two tables' own names are ever pasted into a statement.
std::string table_name(std::string_view table) { return std::string(table == kAudioTable ? kAudioTable : kVideoTable); }

// What differs between the two pending queries: the table, and the column selected in fifth place,
// which read_row takes as a type name for video and as a flag for audio.
struct Shape {
  std::string_view table;
  std::string_view fifth_column;
};
constexpr Shape kVideo{kVideoTable, "chunk_type"};
constexpr Shape kAudio{kAudioTable, "is_silent"};

// The column numbers follow the select list built in query_pending, so the two must change
// together. A row without a readable id, attempt or index gives none, as no later mark could be
// tied to it.
std::optional<ChunkRow> read_row(const sql::Statement& row, bool audio) {
  auto id = int_column(row, 0);
  auto attempt = row.text(1);
  auto index = int_column(row, 2);
  if (!id || !attempt || !index) return std::nullopt;
  std::optional<std::string> path;
  // A null path is accepted and leaves file_path empty; a path that is there but does not read as
  // text rejects the whole row.
  if (!row.is_null(3)) {
    path = row.text(3);
    if (!path) return std::nullopt;
  }
  ChunkRow chunk{.attempt_id = std::move(*attempt),
                 .chunk_type = "audio",
                 .file_path = std::move(path),
                 .id = *id,
                 .chunk_index = *index,
                 .sha256 = row.text(5)};
  if (audio)
    chunk.is_silent = int_column(row, 4).value_or(0) != 0;
  else
    chunk.chunk_type = row.text(4).value_or("video");
  return chunk;
}

Result<std::vector<ChunkRow>> query_pending(sql::Connection& conn, const Shape& shape,
                                            const std::optional<std::string>& attempt_id, std::int64_t limit,
                                            bool include_unsynced) {
  // The filter ends in AND, so it must stand right after WHERE with a condition behind it. When it
  // is empty, the statement is still well formed.
  const std::string filter(include_unsynced ? std::string_view() : kUnsyncedFilter);
  const bool audio = shape.table == kAudio.table;
  auto read = [audio](const sql::Statement& row) { return read_row(row, audio); };
  const std::string select = "SELECT id, attempt_id, chunk_index, file_path, " + std::string(shape.fifth_column) +
                             ", sha256 FROM " + std::string(shape.table) + " WHERE " + filter;
  // The parameter numbers shift between the two forms: the limit is ?2 after an attempt id, but ?1
  // when all attempts are asked for.
  if (attempt_id)
    return query_rows(conn,
                      select + "attempt_id = ?1 AND uploaded = 0 AND retry_count < 5 ORDER BY chunk_index LIMIT ?2",
                      read, *attempt_id, limit);
  return query_rows(conn, select + "uploaded = 0 AND retry_count < 5 ORDER BY created_at LIMIT ?1", read, limit);
}

// The statement must take the attempt id as its one parameter. A count outside 0 to 4294967295 is
// an error, because the cast would wrap it: 4294967296 would turn into 0.
Result<std::uint32_t> count_u32(sql::Connection& conn, const std::string& sql, std::string_view attempt_id) {
  auto value = query_int64(conn, sql, attempt_id);
  if (!value) return fail(value.error());
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return fail("out of range integral type conversion attempted");
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::string_view table_of(std::string_view kind) { return kind == "audio" ? kAudioTable : kVideoTable; }

Result<std::vector<ChunkRow>> query_pending_video(sql::Connection& conn, const std::optional<std::string>& attempt_id,
                                                  std::int64_t limit, bool include_unsynced) {
  return query_pending(conn, kVideo, attempt_id, limit, include_unsynced);
}

Result<std::vector<ChunkRow>> query_pending_audio(sql::Connection& conn, const std::optional<std::string>& attempt_id,
                                                  std::int64_t limit, bool include_unsynced) {
  return query_pending(conn, kAudio, attempt_id, limit, include_unsynced);
}

// The id is looked up in the named table alone, so table and id must come from the same row.
Result<std::int64_t> mark_uploaded(sql::Connection& conn, std::string_view table, std::int64_t id,
                                   std::int64_t now_ms) {
  return conn.execute("UPDATE " + table_name(table) + " SET uploaded = 1, uploaded_at = ?1 WHERE id = ?2", now_ms, id);
}

// The addition happens inside the statement, so no count read earlier can overwrite a newer one. A
// row going from 4 to 5 drops out of the pending queries.
void bump_retry(sql::Connection& conn, std::string_view table, std::int64_t id) {
  (void)conn.execute("UPDATE " + table_name(table) +
                         " SET retry_count = retry_count + 1, upload_error = 'upload_failed' WHERE id = ?1",
                     id);
}

std::optional<bool> is_uploaded(sql::Connection& conn, std::string_view table, std::int64_t id) {
  auto uploaded = query_int64(conn, "SELECT uploaded FROM " + table_name(table) + " WHERE id = ?1", id);
  if (!uploaded) return std::nullopt;
  return *uploaded != 0;
}

// A count of 99 fails both the "below 5" test of the pending queries and the "below 99" test of
// retry_given_up. The row stays at uploaded = 0, so count_chunks reports it as failed.
void mark_lost(sql::Connection& conn, std::string_view table, std::int64_t id) {
  (void)conn.execute(
      "UPDATE " + table_name(table) + " SET retry_count = ?1, upload_error = 'file_missing' WHERE id = ?2",
      kLostRetryCount, id);
}

// Three counts are read and the pending one is derived. With 10 pieces, 6 uploaded and 1 out of
// tries, 4 are unsent and 3 of those are pending. The first count that fails ends the call with
// its error.
Result<ChunkCounts> count_chunks(sql::Connection& conn, std::string_view table, std::string_view attempt_id) {
  const std::string from = " FROM " + table_name(table) + " WHERE attempt_id = ?1";
  auto total = count_u32(conn, "SELECT COUNT(*)" + from, attempt_id);
  if (!total) return fail(total.error());
  auto uploaded = count_u32(conn, "SELECT COUNT(*)" + from + " AND uploaded = 1", attempt_id);
  if (!uploaded) return fail(uploaded.error());
  auto failed = count_u32(conn, "SELECT COUNT(*)" + from + " AND uploaded = 0 AND retry_count >= 5", attempt_id);
  if (!failed) return fail(failed.error());
  // The counts come from separate statements and may not match if rows change in between. Both
  // subtractions stop at 0, since an unsigned result below zero would wrap to about four billion.
  const std::uint32_t unsent = *total > *uploaded ? *total - *uploaded : 0;
  return ChunkCounts{*total, *uploaded, unsent > *failed ? unsent - *failed : 0, *failed};
}

std::uint32_t unsent_with_tries_left(sql::Connection& conn, std::string_view table, std::string_view attempt_id) {
  auto counted = query_int64(
      conn, "SELECT COUNT(*) FROM " + table_name(table) + " WHERE attempt_id = ?1 AND uploaded = 0 AND retry_count < 5",
      attempt_id);
  return counted ? static_cast<std::uint32_t>(*counted) : 0;
}

namespace {

// The pieces of both tables that meet `condition`, in which ?1 is the retry count of a lost piece; 0 for a
// table that cannot be counted.
std::uint64_t count_in_both_tables(sql::Connection& conn, std::string_view condition) {
  std::uint64_t counted = 0;
  for (auto table : {kVideoTable, kAudioTable}) {
    // The condition becomes part of the SQL text, so callers pass literals and leave the value to
    // ?1.
    auto stmt = conn.cached("SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + std::string(condition));
    if (!stmt || !stmt->bind(1, kLostRetryCount)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    auto value = int_column(*stmt, 0);
    if (value && *value >= 0 && *value <= std::numeric_limits<std::uint32_t>::max())
      counted += static_cast<std::uint64_t>(*value);
  }
  return counted;
}

}  // namespace

// Includes the pieces that given_up counts. With unsent pieces at 2, 6 and 99 tries, this gives 2
// and given_up gives 1.
std::uint64_t waiting_to_upload(sql::Connection& conn) {
  return count_in_both_tables(conn, "uploaded = 0 AND retry_count < ?1");
}

// EXISTS can stop at the first row it finds, so this stays cheap on large tables where a count
// would visit every row.
Result<bool> any_piece(sql::Connection& conn) {
  auto found = query_int64(conn, "SELECT EXISTS (SELECT 1 FROM video_chunks) OR EXISTS (SELECT 1 FROM audio_chunks)");
  if (!found) return fail(found.error());
  return *found != 0;
}

std::uint64_t given_up(sql::Connection& conn) {
  return count_in_both_tables(conn, "uploaded = 0 AND retry_count >= 5 AND retry_count < ?1");
}

// Does nothing when the writer cannot be had. The tables are updated by separate statements with
// dropped results, so a failure in one does not keep the other from being reset.
void retry_given_up(DbState& db) {
  auto conn = db.writer();
  if (!conn) return;
  for (auto table : {kVideoTable, kAudioTable})
    (void)(*conn)->execute("UPDATE " + std::string(table) +
                               " SET retry_count = 0 WHERE uploaded = 0 AND retry_count >= 5 AND retry_count < ?1",
                           kLostRetryCount);
}

// The video table mixes types, so the type takes part in its condition; the audio table is
// filtered by attempt alone.
Result<std::int64_t> count_of_type(sql::Connection& conn, std::string_view attempt_id, std::string_view type) {
  if (type == "audio") return query_int64(conn, "SELECT COUNT(*) FROM audio_chunks WHERE attempt_id = ?1", attempt_id);
  return query_int64(conn, "SELECT COUNT(*) FROM video_chunks WHERE attempt_id = ?1 AND chunk_type = ?2", attempt_id,
                     type);
}

// For video the index is not enough: camera piece 0 and screen piece 0 of one attempt differ only
// in type.
std::optional<std::string> file_path_of(sql::Connection& conn, std::string_view attempt_id, std::string_view type,
                                        std::int64_t chunk_index) {
  auto path = [](const sql::Statement& row) { return row.text(0); };
  auto rows = type == "audio"
                  ? query_rows(conn, "SELECT file_path FROM audio_chunks WHERE attempt_id = ?1 AND chunk_index = ?2",
                               path, attempt_id, chunk_index)
                  : query_rows(conn,
                               "SELECT file_path FROM video_chunks WHERE attempt_id = ?1 AND chunk_index = ?2 AND "
                               "chunk_type = ?3",
                               path, attempt_id, chunk_index, type);
  // A failed query and a missing row both give none. Only the first row is used, as attempt, index
  // and video type are taken to name one piece.
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// Unlike retry_given_up, this does not look at the present state: a piece already uploaded, or one
// lost at 99, also goes back to 0 and 0 and is picked again.
void reset_for_upload(sql::Connection& conn, std::string_view attempt_id, std::string_view type,
                      std::int64_t chunk_index) {
  if (type == "audio")
    (void)conn.execute(
        "UPDATE audio_chunks SET uploaded = 0, retry_count = 0 WHERE attempt_id = ?1 AND chunk_index = ?2", attempt_id,
        chunk_index);
  else
    (void)conn.execute(
        "UPDATE video_chunks SET uploaded = 0, retry_count = 0 WHERE attempt_id = ?1 AND chunk_index = ?2 AND "
        "chunk_type = ?3",
        attempt_id, chunk_index, type);
}

}  // namespace ovaro::db::chunk_uploads
