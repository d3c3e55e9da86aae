#include "db/kept/work.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/log.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/chunk_uploads.h"
#include "db/handle.h"
#include "db/ids.h"
#include "db/kept/store.h"
#include "db/recordings.h"
#include "db/statements.h"
#include "db/user_scope.h"

namespace ovaro::db::kept::work {
namespace {

namespace fs = std::filesystem;

// A table of the student's, which of its rows belong to the attempt bound as ?3, and whether its rows
// name the attempt's files.
struct Table {
  std::string_view name;
  std::string_view of_attempt;
  bool names_files = false;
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
    {"attachments", "attempt_id = ?3", true},
    {"video_chunks", "attempt_id = ?3", true},
    {"audio_chunks", "attempt_id = ?3", true},
    {"recording_sessions", "attempt_id = ?3"},
    {"sync_queue", "attempt_id = ?3"},
    {"assessments", "id = (SELECT assessment_id FROM attempts WHERE id = ?3)"},
    {"manifest_tokens", "attempt_id = ?3"},
    {"environment_snapshots", "attempt_id = ?3"},
    {"baseline_photos", "attempt_id = ?3", true},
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

Result<std::string> aside_statement(sql::Connection& conn, const Table& table) {
  auto columns = columns_of(conn, table.name);
  if (!columns) return fail(columns.error());
  const std::string fields = join(*columns, [](const std::string& c) { return "'" + c + "', \"" + c + "\""; });
  return "INSERT INTO kept_work (owner_id, attempt_id, source_table, row_json, kept_at) SELECT ?1, ?3, '" +
         std::string(table.name) + "', json_object(" + fields + "), ?2 FROM " + std::string(table.name) + " WHERE " +
         std::string(table.of_attempt);
}

// A kept row's columns are read from its JSON by name. A column the row lacks (one added after it was
// kept) takes the column's default, or none: a column that cannot be null then refuses the row.
Result<std::string> back_statement(sql::Connection& conn, std::string_view table) {
  struct Column {
    std::string name;
    std::string fallback;
  };
  auto columns = query_rows(
      conn, "SELECT name, coalesce(dflt_value, 'NULL') FROM pragma_table_info(?1) ORDER BY cid",
      [](const sql::Statement& row) -> std::optional<Column> {
        auto name = row.text(0);
        auto fallback = row.text(1);
        if (!name || !fallback) return std::nullopt;
        return Column{std::move(*name), std::move(*fallback)};
      },
      table);
  if (!columns) return fail(columns.error());
  std::string names;
  std::string values;
  for (const auto& column : *columns) {
    const std::string key = "'$.\"" + column.name + "\"'";
    names.append(names.empty() ? "\"" : ", \"").append(column.name).append("\"");
    values.append(values.empty() ? "" : ", ")
        .append("CASE WHEN json_type(row_json, ")
        .append(key)
        .append(") IS NULL THEN ")
        .append(column.fallback)
        .append(" ELSE json_extract(row_json, ")
        .append(key)
        .append(") END");
  }
  return "INSERT INTO " + std::string(table) + " (" + names + ") SELECT " + values + " FROM kept_work WHERE id = ?1";
}

const Table* student_table(std::string_view name) {
  const auto* found = std::ranges::find(kTables, name, &Table::name);
  return found == kTables.end() ? nullptr : found;
}

struct KeptRow {
  std::int64_t id = 0;
  std::string table;
  std::string attempt_id;
};

// A row naming a file, put back into its table (at `rowid`) but still kept until its file is back too.
struct FileRow {
  std::int64_t kept_id = 0;
  std::string table;
  std::int64_t rowid = 0;
  std::string attempt_id;
};

// The attempts some of whose rows came back, and the files named by rows that stayed kept (as the rows
// name them): they stay kept beside their rows, since a file that no row names is swept away. The rows
// naming files that went back are settled once the files have been written.
struct RowsBack {
  std::set<std::string> attempts;
  std::set<std::string> files_held;
  std::vector<FileRow> file_rows;
  // Files named by kept rows that a live row took the place of: never written over the live row's file.
  std::set<std::string> files_superseded;
};

bool refused_for_its_key(int extended_code) {
  return extended_code == SQLITE_CONSTRAINT_UNIQUE || extended_code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// A kept row refused by its table's rules (its key taken, a column that cannot be null missing): any other failure
// of its insert (a full disk) is the engine's, and ends what was being tried.
bool refused_by_its_table(const sql::Connection& conn) {
  return (conn.extended_error_code() & 0xff) == SQLITE_CONSTRAINT;
}

// The savepoint `name` undone and released. A full disk can make the engine roll the whole transaction back, the
// savepoint with it: the failure that did so (`done`, when it failed) is the one to tell.
template <class T>
Result<T> undo_savepoint(sql::Connection& conn, std::string_view name, Result<T> done) {
  auto undone = conn.exec("ROLLBACK TO " + std::string(name) + "; RELEASE " + std::string(name));
  if (!done) return done;
  if (!undone) return fail(undone.error());
  return done;
}

// Whether the kept row `kept_id`, refused for its key, would go in once the rows `returned` are out of its
// table's way: it is then an older copy of one of them. Tried inside a savepoint that is always rolled back.
Result<bool> superseded(sql::Connection& conn, const std::string& insert, std::string_view table, std::int64_t kept_id,
                        const std::vector<std::int64_t>& returned) {
  if (returned.empty()) return false;
  std::string rowids;
  for (auto rowid : returned) rowids += (rowids.empty() ? "" : ",") + std::to_string(rowid);
  if (auto begun = conn.exec("SAVEPOINT kept_probe"); !begun) return fail(begun.error());
  Result<bool> fits = false;
  if (auto cleared = conn.exec("DELETE FROM " + std::string(table) + " WHERE rowid IN (" + rowids + ")"); !cleared) {
    fits = fail(cleared.error());
  } else if (auto inserted = conn.execute(insert, kept_id); inserted) {
    fits = true;
  } else if (!refused_by_its_table(conn)) {
    fits = fail(inserted.error());
  }
  return undo_savepoint(conn, "kept_probe", std::move(fits));
}

Result<std::vector<KeptRow>> kept_rows(sql::Connection& conn, std::string_view owner_id) {
  auto kept = query_rows(
      conn, "SELECT id, source_table, attempt_id FROM kept_work WHERE owner_id = ?1 ORDER BY id",
      [](const sql::Statement& row) -> std::optional<KeptRow> {
        auto table = row.text(1);
        auto attempt = row.text(2);
        if (!table || !attempt) return std::nullopt;
        return KeptRow{row.int64(0), std::move(*table), std::move(*attempt)};
      },
      owner_id);
  if (!kept) return fail("read kept work", kept.error());
  return kept;
}

// The kept rows that are older copies of a row kept again later (at an earlier sign-out and again when
// another student signed in, or an assessment that two attempts answer): found by bringing the rows back
// newest first in a savepoint that is rolled back.
Result<std::set<std::int64_t>> older_copies(sql::Connection& conn, const std::vector<KeptRow>& kept) {
  if (auto begun = conn.exec("SAVEPOINT kept_copies"); !begun) return fail("bring back rows", begun.error());
  std::set<std::int64_t> older;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> returned;
  Status found;
  for (auto row = kept.rbegin(); found && row != kept.rend(); ++row) {
    if (!student_table(row->table)) continue;
    auto sql = back_statement(conn, row->table);
    if (!sql) {
      found = fail("bring back " + row->table, sql.error());
    } else if (auto inserted = conn.execute(*sql, row->id); inserted) {
      returned[row->table].push_back(conn.last_insert_rowid());
    } else if (!refused_by_its_table(conn)) {
      found = fail("bring back " + row->table, inserted.error());
    } else if (refused_for_its_key(conn.extended_error_code())) {
      auto copy = superseded(conn, *sql, row->table, row->id, returned[row->table]);
      if (!copy) found = fail("bring back " + row->table, copy.error());
      if (copy && *copy) older.insert(row->id);
    }
  }
  if (auto undone = undo_savepoint(conn, "kept_copies", std::move(found)); !undone) {
    return fail(undone.error().starts_with("bring back ") ? undone.error() : "bring back rows: " + undone.error());
  }
  return older;
}

// The file the kept row `kept_id` names, if any.
Result<std::optional<std::string>> file_named(sql::Connection& conn, std::int64_t kept_id) {
  auto named = query_rows(
      conn, "SELECT json_extract(row_json, '$.file_path') FROM kept_work WHERE id = ?1",
      [](const sql::Statement& row) { return row.text(0); }, kept_id);
  if (!named) return fail(named.error());
  if (named->empty()) return std::optional<std::string>();
  return std::optional(named->front());
}

// Row by row, in the order they were kept, so that one that cannot come back stays kept while the others
// come back; of a row kept more than once only the newest copy comes back, and the older ones are forgotten.
Result<RowsBack> bring_back_rows(sql::Connection& conn, std::string_view owner_id, bool told) {
  auto log = [told](const std::string& line) {
    if (told) base::log_line("Auth", line);
  };
  auto kept = kept_rows(conn, owner_id);
  if (!kept) return fail(kept.error());
  auto older = older_copies(conn, *kept);
  if (!older) return fail(older.error());
  RowsBack back;
  for (const auto& row : *kept) {
    const std::string step = "bring back " + row.table;
    const Table* table = student_table(row.table);
    if (!table) {
      log(step + " of " + row.attempt_id + ": no table of the student's; it stays kept");
      continue;
    }
    if (!older->contains(row.id)) {
      auto sql = back_statement(conn, row.table);
      if (!sql) return fail(step, sql.error());
      if (auto inserted = conn.execute(*sql, row.id); !inserted) {
        if (!refused_by_its_table(conn)) return fail(step, inserted.error());
        // Refused for its key by a live row, which was written after it was kept (everything live before the
        // keeping was kept or wiped with it): the live row is the newer copy, and the kept one goes, its file
        // with it. Refused for anything else, it stays kept.
        const bool newer_live = refused_for_its_key(conn.extended_error_code());
        std::optional<std::string> named;
        if (table->names_files) {
          auto found = file_named(conn, row.id);
          if (!found) return fail(step, found.error());
          named = std::move(*found);
        }
        if (!newer_live) {
          log(step + " of " + row.attempt_id + ": " + inserted.error() + "; it stays kept");
          if (named) back.files_held.insert(*named);
          continue;
        }
        log(step + " of " + row.attempt_id + ": a newer copy was written since it was kept; the kept one goes");
        if (named) back.files_superseded.insert(*named);
        if (auto forgotten = conn.execute("DELETE FROM kept_work WHERE id = ?1", row.id); !forgotten)
          return fail("forget kept work", forgotten.error());
        continue;
      }
      if (table->names_files) {
        back.file_rows.push_back({row.id, row.table, conn.last_insert_rowid(), row.attempt_id});
        back.attempts.insert(row.attempt_id);
        continue;
      }
    }
    if (auto forgotten = conn.execute("DELETE FROM kept_work WHERE id = ?1", row.id); !forgotten)
      return fail("forget kept work", forgotten.error());
    back.attempts.insert(row.attempt_id);
  }
  return back;
}

// What bringing the rows back now would do with their files: found by bringing them back in a savepoint that
// is rolled back.
Result<RowsBack> rows_back_tried(sql::Connection& conn, std::string_view owner_id) {
  if (auto begun = conn.exec("SAVEPOINT kept_held"); !begun) return fail("bring back rows", begun.error());
  auto rows = undo_savepoint(conn, "kept_held", bring_back_rows(conn, owner_id, false));
  if (!rows) {
    return fail(rows.error().starts_with("bring back ") ? rows.error() : "bring back rows: " + rows.error());
  }
  return rows;
}

// The files that do not go back to their places: those of rows that stay kept, and those of rows a newer live
// row replaced.
std::set<std::string> not_returned(const RowsBack& rows) {
  std::set<std::string> skipped = rows.files_held;
  skipped.insert(rows.files_superseded.begin(), rows.files_superseded.end());
  return skipped;
}

// A row naming a file comes back only with its file: one whose file stayed kept (it could not be
// written) is taken out of its table again and stays kept beside it, to come back with it at the next
// return.
Status settle_file_rows(sql::Connection& conn, const fs::path& data_dir, std::string_view owner_id,
                        const std::vector<FileRow>& file_rows) {
  auto kept = files::kept_places(conn, owner_id);
  if (!kept) return fail("read kept work", kept.error());
  std::set<std::string> still_kept;
  for (const auto& place : *kept) still_kept.insert((data_dir / place).string());
  for (const auto& row : file_rows) {
    const std::string table = "\"" + row.table + "\"";
    auto named = query_rows(
        conn, "SELECT file_path FROM " + table + " WHERE rowid = ?1",
        [](const sql::Statement& found) { return found.text(0); }, row.rowid);
    if (!named) return fail("bring back " + row.table, named.error());
    if (!named->empty() && still_kept.contains(named->front())) {
      if (auto undone = conn.execute("DELETE FROM " + table + " WHERE rowid = ?1", row.rowid); !undone)
        return fail("bring back " + row.table, undone.error());
      base::log_line("Auth",
                     "bring back " + row.table + " of " + row.attempt_id + ": its file stays kept; it stays kept");
      continue;
    }
    if (auto forgotten = conn.execute("DELETE FROM kept_work WHERE id = ?1", row.kept_id); !forgotten)
      return fail("forget kept work", forgotten.error());
  }
  return {};
}

// A queue item being sent when its student left was never settled; a piece marked lost because its file
// was away at that moment has its file again.
Status release_claims(sql::Connection& conn, const fs::path& data_dir, const std::set<std::string>& attempts,
                      const std::vector<fs::path>& files) {
  for (const auto& attempt : attempts) {
    if (auto released = conn.execute(
            "UPDATE sync_queue SET status = 'pending' WHERE attempt_id = ?1 AND status = 'processing'", attempt);
        !released)
      return fail("release claims", released.error());
  }
  for (const auto& file : files) {
    const std::string path = (data_dir / file).string();
    for (std::string_view table : {"video_chunks", "audio_chunks"}) {
      auto found = conn.execute("UPDATE " + std::string(table) +
                                    " SET retry_count = 0 WHERE file_path = ?1 AND uploaded = 0 AND retry_count = ?2",
                                path, chunk_uploads::kLostRetryCount);
      if (!found) return fail("release claims", found.error());
    }
  }
  return {};
}

}  // namespace

std::vector<fs::path> file_places(std::string_view attempt_id) {
  if (!validate_path_id("attemptId", attempt_id)) return {};
  const std::string id(attempt_id);
  return {fs::path(attachments::kAttachmentDir) / id, fs::path(recordings::kChunksDir) / id,
          fs::path(baseline::kPhotoDir) / (id + ".jpg")};
}

Result<std::vector<KeptAttempt>> attempts_kept(sql::Connection& conn) {
  auto kept = query_rows(
      conn,
      "SELECT owner_id, attempt_id FROM kept_work UNION SELECT owner_id, attempt_id FROM kept_sealed_files WHERE "
      "state = 'kept'",
      [](const sql::Statement& row) -> std::optional<KeptAttempt> {
        auto owner = row.text(0);
        auto attempt = row.text(1);
        if (!owner || !attempt) return std::nullopt;
        return KeptAttempt{std::move(*owner), std::move(*attempt)};
      });
  if (!kept) return fail("read kept work", kept.error());
  return kept;
}

Result<std::vector<fs::path>> late_files(const fs::path& data_dir, std::string_view attempt_id,
                                         const std::vector<fs::path>& sealed, const std::vector<fs::path>& spared) {
  std::vector<fs::path> late;
  for (const auto& place : file_places(attempt_id)) {
    auto found = files::files_at(data_dir, place);
    if (!found) return fail(found.error());
    for (auto& file : found->files) {
      if (std::ranges::find(sealed, file) != sealed.end() ||
          std::ranges::any_of(spared, [&](const fs::path& left) { return files::leads_to(left, file); }))
        continue;
      late.push_back(std::move(file));
    }
  }
  return late;
}

Status set_aside(sql::Connection& conn, std::string_view owner_id, const std::vector<std::string>& attempt_ids) {
  if (attempt_ids.empty()) return {};
  const std::int64_t now = now_ms();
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

Result<FilesToKeep> plan_files(sql::Connection& conn, const fs::path& data_dir, std::string_view owner_id,
                               const std::vector<std::string>& attempt_ids) {
  FilesToKeep planned;
  for (const auto& attempt_id : attempt_ids) {
    auto files = store::plan_keeping(conn, {data_dir, {}}, owner_id, attempt_id, file_places(attempt_id));
    if (!files) return fail("keep files", files.error());
    for (auto& file : files->files) planned.files.push_back(std::move(file));
  }
  return planned;
}

Status finish_files(sql::Connection& conn, std::string_view owner_id, const FilesToKeep& planned,
                    const std::vector<files::Unread>& not_read) {
  if (auto kept = store::keep_unsettled(conn, owner_id, planned.files); !kept) return fail("keep files", kept.error());
  if (auto kept = store::finish_keeping(conn, planned.files, not_read); !kept) return fail("keep files", kept.error());
  return {};
}

Result<bool> any_for(sql::Connection& conn, std::string_view owner_id) {
  auto rows = query_int64(conn, "SELECT EXISTS (SELECT 1 FROM kept_work WHERE owner_id = ?1)", owner_id);
  if (!rows) return fail("read kept work", rows.error());
  if (*rows != 0) return true;
  auto files = files::any_for(conn, owner_id);
  if (!files) return fail("read kept work", files.error());
  return *files;
}

bool any(sql::Connection& conn) {
  auto found = query_int64(conn,
                           "SELECT EXISTS (SELECT 1 FROM kept_work) OR EXISTS (SELECT 1 FROM kept_files) OR EXISTS "
                           "(SELECT 1 FROM kept_sealed_files)");
  return found && *found != 0;
}

Result<std::vector<store::File>> plan_return(sql::Connection& conn, const fs::path& data_dir,
                                             std::string_view owner_id) {
  auto tried = rows_back_tried(conn, owner_id);
  if (!tried) return fail(tried.error());
  // A replaced file's kept copies are forgotten with the plan; the kept folder's sweep removes them.
  for (const auto& superseded : tried->files_superseded) {
    const std::string place = fs::path(superseded).lexically_relative(data_dir).generic_string();
    if (auto forgotten = store::forget(conn, owner_id, place); !forgotten)
      return fail("bring back files", forgotten.error());
    if (auto forgotten = files::forget(conn, owner_id, place); !forgotten)
      return fail("bring back files", forgotten.error());
  }
  auto files = store::plan_return(conn, data_dir, owner_id, not_returned(*tried));
  if (!files) return fail("bring back files", files.error());
  return files;
}

Result<std::vector<std::string>> attempts_named(sql::Connection& conn) {
  std::string sql;
  for (const auto& table : kTables) {
    // The tables whose rows name their attempt by a column of their own.
    constexpr std::string_view kBound = " = ?3";
    if (!table.of_attempt.ends_with(kBound)) continue;
    const std::string column(table.of_attempt.substr(0, table.of_attempt.size() - kBound.size()));
    sql.append(sql.empty() ? "SELECT " : " UNION SELECT ")
        .append(column)
        .append(" FROM ")
        .append(table.name)
        .append(" WHERE ")
        .append(column)
        .append(" IS NOT NULL");
  }
  auto named = query_rows(conn, sql, [](const sql::Statement& row) { return row.text(0); });
  if (!named) return fail("find unsent work", named.error());
  return named;
}

Result<std::vector<std::string>> bring_back(sql::Connection& conn, const fs::path& data_dir, std::string_view owner_id,
                                            const std::vector<store::File>& written, const files::StepHook& at_step) {
  auto rows = bring_back_rows(conn, owner_id, true);
  if (!rows) return fail(rows.error());
  auto files = files::bring_back(conn, data_dir, owner_id, not_returned(*rows), at_step);
  if (!files) return fail(files.error());
  if (auto forgotten = store::finish_return(conn, written); !forgotten)
    return fail("bring back files", forgotten.error());
  for (const auto& file : written) files->push_back(file.place);
  if (auto settled = settle_file_rows(conn, data_dir, owner_id, rows->file_rows); !settled)
    return fail(settled.error());
  if (auto released = release_claims(conn, data_dir, rows->attempts, *files); !released) return fail(released.error());
  return std::vector<std::string>(rows->attempts.begin(), rows->attempts.end());
}

}  // namespace ovaro::db::kept::work
