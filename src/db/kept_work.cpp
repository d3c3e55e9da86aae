/*
 * Carries an attempt's rows into `kept_work` as JSON and back, and moves its files alongside. One
 * list, kTables, drives both directions, and each statement is built from the columns the table
 * has at that moment. set_aside copies and leaves the emptying to its caller; bring_back inserts,
 * deletes the kept rows and answers the attempt ids, which move_files_back needs to find the
 * files. The row functions open no transaction, so a failure part way is undone only if the caller
 * rolls back.
 */
#include "db/kept_work.h"

#include <array>
#include <system_error>

#include "base/confined.h"
#include "base/log.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/handle.h"
#include "db/ids.h"
#include "db/recordings.h"
#include "db/statements.h"
#include "db/user_scope.h"

namespace ovaro::db::kept_work {
namespace {

namespace fs = std::filesystem;

// A table of the student's and which of its rows belong to the attempt bound as ?3.
struct Table {
  std::string_view name;
  // SQL pasted after WHERE; "0" selects no row. The data_cache condition compares the key's tail:
  // 'pending_answers:att-k' has 21 characters and 'att-k' 5, so substr starts at 17 and yields
  // 'att-k'.
  std::string_view of_attempt;
};

// The page's cached entries of an attempt end with its id ("pending_answers:<id>"). Images kept for
// reading belong to no attempt: the service has them all.
constexpr std::array<Table, 17> kTables = {{
    {"attempts", "id = ?3"},
    {"answers", "attempt_id = ?3"},
    {"submissions", "attempt_id = ?3"},
    {"flags", "attempt_id = ?3"},
    {"activity_events", "attempt_id = ?3"},
    {"permission_states", "attempt_id = ?3"},
    {"attachments", "attempt_id = ?3"},
    {"video_chunks", "attempt_id = ?3"},
    {"audio_chunks", "attempt_id = ?3"},
    {"recording_sessions", "attempt_id = ?3"},
    {"sync_queue", "attempt_id = ?3"},
    {"assessments", "id = (SELECT assessment_id FROM attempts WHERE id = ?3)"},
    {"manifest_tokens", "attempt_id = ?3"},
    {"environment_snapshots", "attempt_id = ?3"},
    {"baseline_photos", "attempt_id = ?3"},
    {"kept_assets", "0"},
    {"data_cache", "length(cache_key) > length(?3) AND substr(cache_key, 1 + length(cache_key) - length(?3)) = ?3"},
}};

// Every table the sign-out empties has its rows kept here, so that no part of a kept attempt is lost.
consteval bool covers_every_student_table() {
  for (auto wiped : user_scope::kPerUserTables) {
    bool found = false;
    for (const auto& table : kTables) found = found || table.name == wiped;
    if (!found) return false;
  }
  return true;
}
// A table added to user_scope::kPerUserTables without an entry in kTables stops the build here.
static_assert(covers_every_student_table());

Result<std::vector<std::string>> columns_of(sql::Connection& conn, std::string_view table) {
  return query_rows(
      conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid",
      [](const sql::Statement& row) { return row.text(0); }, table);
}

std::string join(const std::vector<std::string>& columns, auto&& each) {
  std::string out;
  for (const auto& column : columns) out += (out.empty() ? "" : ", ") + each(column);
  return out;
}

// Binds ?1 owner, ?2 time, ?3 attempt. Names cannot be bound, so they are pasted in. ?3 is also in
// the select list, so the same three values fit a table whose condition is "0".
Result<std::string> aside_statement(sql::Connection& conn, const Table& table) {
  auto columns = columns_of(conn, table.name);
  if (!columns) return fail(columns.error());
  const std::string fields = join(*columns, [](const std::string& c) { return "'" + c + "', \"" + c + "\""; });
  return "INSERT INTO kept_work (owner_id, attempt_id, source_table, row_json, kept_at) SELECT ?1, ?3, '" +
         std::string(table.name) + "', json_object(" + fields + "), ?2 FROM " + std::string(table.name) + " WHERE " +
         std::string(table.of_attempt);
}

// A column's text goes into json_object as a JSON string, even when it looks like JSON itself, so
// json_extract returns the same text and not a parsed object. A column the kept row lacks comes
// back as NULL.
Result<std::string> back_statement(sql::Connection& conn, const Table& table) {
  auto columns = columns_of(conn, table.name);
  if (!columns) return fail(columns.error());
  const std::string names = join(*columns, [](const std::string& c) { return "\"" + c + "\""; });
  const std::string values =
      join(*columns, [](const std::string& c) { return "json_extract(row_json, '$.\"" + c + "\"')"; });
  return "INSERT OR IGNORE INTO " + std::string(table.name) + " (" + names + ") SELECT " + values +
         " FROM kept_work WHERE owner_id = ?1 AND source_table = '" + std::string(table.name) + "' ORDER BY id";
}

// The places of an attempt's files, relative to the data directory.
std::vector<fs::path> file_places(const std::string& attempt_id) {
  // The id becomes a path component, so an id that fails the check gets no places and its files
  // stay where they are.
  if (!validate_path_id("attemptId", attempt_id)) return {};
  return {fs::path(attachments::kAttachmentDir) / attempt_id, fs::path(recordings::kChunksDir) / attempt_id,
          fs::path(baseline::kPhotoDir) / (attempt_id + ".jpg")};
}

// Moves `from` to `to` (both relative to the data directory) when `from` is a folder or file, not a link.
void move_place(const fs::path& data_dir, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto kind = fs::symlink_status(data_dir / from, ec).type();
  // A missing place ends here without a log line, since an attempt need not have all three.
  if (kind != fs::file_type::directory && kind != fs::file_type::regular) return;
  auto parent = base::confined::Folder::make(data_dir, to.parent_path(), base::ErrorText::Plain);
  if (!parent) {
    base::log_line("Auth", "Could not keep " + from.string() + ": " + parent.error());
    return;
  }
  // Rename does not create folders, hence the parent made above. A destination folder that already
  // holds files makes it fail, and the source stays.
  fs::rename(data_dir / from, data_dir / to, ec);
  if (ec) base::log_line("Auth", "Could not keep " + from.string() + ": " + ec.message());
}

}  // namespace

Status set_aside(sql::Connection& conn, std::string_view owner_id, const std::vector<std::string>& attempt_ids) {
  if (attempt_ids.empty()) return {};
  const std::int64_t now = now_ms();
  // Tables outside, attempts inside, so each statement is built once. Two attempts of one
  // assessment keep its row twice; INSERT OR IGNORE absorbs the second copy on return.
  for (const auto& table : kTables) {
    auto sql = aside_statement(conn, table);
    if (!sql) return fail("keep " + std::string(table.name), sql.error());
    for (const auto& attempt_id : attempt_ids) {
      if (auto kept = conn.execute(*sql, owner_id, now, attempt_id); !kept)
        return fail("keep " + std::string(table.name), kept.error());
    }
  }
  return {};
}

Result<std::vector<std::string>> bring_back(sql::Connection& conn, std::string_view owner_id) {
  auto attempts = query_rows(
      conn, "SELECT DISTINCT attempt_id FROM kept_work WHERE owner_id = ?1",
      [](const sql::Statement& row) { return row.text(0); }, owner_id);
  if (!attempts) return fail("read kept work", attempts.error());
  if (attempts->empty()) return attempts;
  for (const auto& table : kTables) {
    auto sql = back_statement(conn, table);
    if (!sql) return fail("bring back " + std::string(table.name), sql.error());
    if (auto back = conn.execute(*sql, owner_id); !back)
      return fail("bring back " + std::string(table.name), back.error());
  }
  // Deleted after the last table is filled, and with it the rows that were ignored, so a second
  // call finds nothing.
  if (auto forgotten = conn.execute("DELETE FROM kept_work WHERE owner_id = ?1", owner_id); !forgotten)
    return fail("forget kept work", forgotten.error());
  return attempts;
}

void move_files_aside(const fs::path& data_dir, const std::vector<std::string>& attempt_ids) {
  for (const auto& attempt_id : attempt_ids)
    for (const auto& place : file_places(attempt_id)) move_place(data_dir, place, fs::path(kKeptFolder) / place);
}

void move_files_back(const fs::path& data_dir, const std::vector<std::string>& attempt_ids) {
  for (const auto& attempt_id : attempt_ids)
    for (const auto& place : file_places(attempt_id)) move_place(data_dir, fs::path(kKeptFolder) / place, place);
}

}  // namespace ovaro::db::kept_work
