/*
 * Reads, writes and deletes texts in data_cache by key, in two layers. The lower functions work on
 * a connection the caller already holds and return causes without a prefix; the upper ones take
 * the reader or writer lock themselves, call down or run their own statement, and add their name
 * to write errors.
 */
#include "db/cache.h"

namespace ovaro::db::cache {

Result<std::optional<Entry>> read_entry(sql::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT data, updated_at FROM data_cache WHERE cache_key = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, key); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Entry>();
  auto data = stmt->text(0);
  if (!data) return fail("data_cache.data is not text");
  // The type is checked before the value is read, because SQLite would convert quietly: a text
  // such as 'abc' would come back as 0.
  if (stmt->column_type(1) != SQLITE_INTEGER) return fail("data_cache.updated_at is not an integer");
  return Entry{std::move(*data), stmt->int64(1)};
}

Result<bool> has_entry(sql::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT 1 FROM data_cache WHERE cache_key = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, key); !bound) return fail(bound.error());
  // The step result is the answer itself: true when a row came back. The row's content is not
  // examined, so this can say true for a row that read_entry rejects.
  return stmt->step();
}

Status write_entry(sql::Connection& conn, std::string_view key, std::string_view data, std::int64_t updated_at) {
  // On an existing key the row is updated in place, text and time together; "excluded" names the
  // values the insert tried to store.
  auto written = conn.execute(
      "INSERT INTO data_cache (cache_key, data, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(cache_key) DO UPDATE SET data=excluded.data, updated_at=excluded.updated_at",
      key, data, updated_at);
  if (!written) return fail(written.error());
  return {};
}

Result<std::optional<Entry>> db_get_cache(DbState& db, std::string_view key) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto entry = read_entry(**conn, key);
  // The pages cannot tell a broken entry from a missing one; both fall back to the network.
  if (!entry) return std::optional<Entry>();
  return *entry;
}

Status db_save_cache(DbState& db, std::string_view key, std::string_view data) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // The time is taken once the writer is held, so waiting for the lock does not make the stamp
  // older than the write.
  if (auto written = write_entry(**conn, key, data, now_ms()); !written) return fail("db_save_cache", written.error());
  return {};
}

Status db_delete_cache(DbState& db, std::string_view key) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // A key without a row deletes nothing and still succeeds.
  if (auto removed = (*conn)->execute("DELETE FROM data_cache WHERE cache_key = ?1", key); !removed)
    return fail("db_delete_cache", removed.error());
  return {};
}

}  // namespace ovaro::db::cache
