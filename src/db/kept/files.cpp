#include "db/kept/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/confined.h"
#include "base/file.h"
#include "base/log.h"
#include "db/handle.h"
#include "db/kept/removal.h"
#include "db/statements.h"

namespace ovaro::db::kept::files {
namespace {

namespace fs = std::filesystem;
namespace confined = base::confined;
using base::ErrorText;

std::string place_text(const fs::path& place) { return place.generic_string(); }

// What a place holds: its files (never a link to a folder, which is taken as a file and refused when
// opened), and each folder below it that cannot be walked to its end, as unread: the files of the other
// folders are kept all the same.
void walk_folder(const fs::path& root, const fs::path& folder, Found& found) {
  std::error_code ec;
  auto it = fs::directory_iterator(root / folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path below = folder / it->path().filename();
    std::error_code entry;
    const auto type = it->symlink_status(entry).type();
    // A name whose look failed is unread, never taken for a file: a folder opened as one is kept as it is, plain.
    if (entry)
      found.unread.push_back({below, entry.message()});
    else if (type == fs::file_type::directory)
      walk_folder(root, below, found);
    else
      found.files.push_back(below);
  }
  if (ec) found.unread.push_back({folder, ec.message()});
}

// The pieces of the file `file_id`, written to `fd` in order and synced. An engine failure is kept in
// `engine_error`, so that it is told from a failure of the file.
Status fill_from_store(sql::Connection& conn, std::int64_t file_id, const base::UniqueFd& fd,
                       std::optional<std::string>& engine_error) {
  auto engine_failed = [&](std::string error) {
    engine_error = std::move(error);
    return fail(*engine_error);
  };
  auto pieces = conn.cached("SELECT CAST(bytes AS TEXT) FROM kept_file_pieces WHERE file_id = ?1 ORDER BY piece");
  if (!pieces) return engine_failed(pieces.error());
  if (auto bound = pieces->bind(1, file_id); !bound) return engine_failed(bound.error());
  for (;;) {
    auto more = pieces->step();
    if (!more) return engine_failed(more.error());
    if (!*more) break;
    auto bytes = pieces->text_view(0);
    if (!bytes) return engine_failed("kept_file_pieces.bytes is not text");
    if (auto written = base::write_bytes(fd, *bytes, ErrorText::Plain); !written) return written;
  }
  if (::fsync(fd.get()) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return {};
}

// Whether `place` below `root` is proved missing: a listing of its folder, gone to its end, does not hold its name,
// or its folder is proved missing in turn (up to `root`). Errors: why neither can be proved.
Result<bool> proved_missing(const fs::path& root, const fs::path& place) {
  const fs::path folder = place.parent_path();
  auto listed = removal::list_whole(root / folder);
  if (listed) {
    const std::string name = place.filename().string();
    return std::ranges::none_of(*listed, [&](const removal::Entry& entry) { return entry.name == name; });
  }
  if (!folder.empty()) {
    auto folder_missing = proved_missing(root, folder);
    if (folder_missing && *folder_missing) return true;
  }
  return fail("its folder cannot be listed: " + listed.error());
}

struct Entry {
  std::int64_t id = 0;
  std::string place;
  bool left = false;
};

}  // namespace

void tell(const StepHook& at_step, const std::string& name) {
  if (at_step) at_step(name);
}

Status commit_told(sql::Transaction& tx, const std::string& name, const StepHook& at_step) {
  tell(at_step, "commit " + name);
  if (auto committed = tx.commit(); !committed) return fail("commit " + name, committed.error());
  tell(at_step, "committed " + name);
  return {};
}

Result<Found> files_at(const fs::path& root, const fs::path& place) {
  // A look that says "no such file" is asked again of a listing; one listing that holds the name gives the look a
  // second try. Any other failed look is tried once more: a folder taken for a file would be kept as it is, plain.
  for (int look = 0; look < 2; ++look) {
    struct stat st {};
    if (::lstat((root / place).c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Found{{place}, {}};
      Found found;
      walk_folder(root, place, found);
      return found;
    }
    if (errno != ENOENT) {
      if (look == 0) continue;
      // A place that cannot be looked at twice is taken for a file: it does not open, and is kept as it is or left.
      return Found{{place}, {}};
    }
    auto missing = proved_missing(root, place);
    if (!missing) return fail(place_text(place), missing.error());
    if (*missing) return Found{};
  }
  return fail(place_text(place), "a listing holds it, but a look finds nothing");
}

Status forget(sql::Connection& conn, std::string_view owner_id, const std::string& place) {
  if (auto pieces = conn.execute(
          "DELETE FROM kept_file_pieces WHERE file_id IN (SELECT id FROM kept_files WHERE owner_id = ?1 AND "
          "file_path = ?2)",
          owner_id, place);
      !pieces)
    return fail(pieces.error());
  if (auto row = conn.execute("DELETE FROM kept_files WHERE owner_id = ?1 AND file_path = ?2", owner_id, place); !row)
    return fail(row.error());
  return {};
}

Status record_left(sql::Connection& conn, std::string_view owner_id, std::string_view attempt_id,
                   const fs::path& place) {
  // A copy kept at the same place before stays: the thing now in its place (a link, say, where a return
  // could not write it) is not the student's file, and recording it left must not cost the file's bytes.
  if (auto added = conn.execute(
          "INSERT INTO kept_files (owner_id, attempt_id, file_path, left_in_place, kept_at) SELECT ?1, ?2, ?3, 1, ?4 "
          "WHERE NOT EXISTS (SELECT 1 FROM kept_sealed_files WHERE owner_id = ?1 AND file_path = ?3 AND state = 'kept') "
          "ON CONFLICT (owner_id, file_path) DO UPDATE SET attempt_id = excluded.attempt_id, kept_at = excluded.kept_at "
          "WHERE left_in_place = 1",
          owner_id, attempt_id, place_text(place), now_ms());
      !added)
    return fail("keep files", added.error());
  return {};
}

Result<std::vector<fs::path>> left_places(sql::Connection& conn) {
  // A keeping or a return an earlier change could not settle may have its file's only copy at its place.
  return query_rows(conn,
                    "SELECT file_path FROM kept_files WHERE left_in_place = 1 UNION SELECT below || file_path FROM "
                    "kept_sealed_files WHERE state != 'kept'",
                    [](const sql::Statement& row) -> std::optional<fs::path> { return row.text(0); });
}

Result<std::vector<fs::path>> kept_places(sql::Connection& conn, std::string_view owner_id) {
  return query_rows(
      conn,
      "SELECT file_path FROM kept_files WHERE owner_id = ?1 AND left_in_place = 0 UNION ALL "
      "SELECT file_path FROM kept_sealed_files WHERE owner_id = ?1 AND state IN ('kept', 'returning')",
      [](const sql::Statement& row) -> std::optional<fs::path> { return row.text(0); }, owner_id);
}

Result<std::vector<fs::path>> sealed_places(sql::Connection& conn) {
  return query_rows(conn, "SELECT file_path FROM kept_sealed_files WHERE below = '' AND state = 'kept'",
                    [](const sql::Statement& row) -> std::optional<fs::path> { return row.text(0); });
}

Result<bool> any_for(sql::Connection& conn, std::string_view owner_id) {
  auto found = query_int64(conn,
                           "SELECT EXISTS (SELECT 1 FROM kept_files WHERE owner_id = ?1) OR EXISTS (SELECT 1 FROM "
                           "kept_sealed_files WHERE owner_id = ?1)",
                           owner_id);
  if (!found) return fail(found.error());
  return *found != 0;
}

Result<std::vector<fs::path>> bring_back(sql::Connection& conn, const fs::path& data_dir, std::string_view owner_id,
                                         const std::set<std::string>& held, const StepHook& at_step) {
  auto entries = query_rows(
      conn, "SELECT id, file_path, left_in_place FROM kept_files WHERE owner_id = ?1 ORDER BY id",
      [](const sql::Statement& row) -> std::optional<Entry> {
        auto place = row.text(1);
        if (!place) return std::nullopt;
        return Entry{row.int64(0), std::move(*place), row.int64(2) != 0};
      },
      owner_id);
  if (!entries) return fail("bring back files", entries.error());
  std::vector<fs::path> written;
  for (const auto& entry : *entries) {
    // What was left is where it was; the rows that name it come back beside it.
    if (entry.left) {
      if (auto forgotten = forget(conn, owner_id, entry.place); !forgotten)
        return fail("bring back files", forgotten.error());
      continue;
    }
    if (held.contains((data_dir / entry.place).string())) continue;
    if (at_step) at_step("return " + entry.place);
    const fs::path place(entry.place);
    std::optional<std::string> engine_error;
    auto folder = confined::Folder::make(data_dir, place.parent_path(), ErrorText::Plain);
    auto back = folder
                    ? folder->write_with(
                          place.filename().native(),
                          [&](const base::UniqueFd& fd) { return fill_from_store(conn, entry.id, fd, engine_error); },
                          ErrorText::Plain)
                    : Status(fail(folder.error()));
    if (engine_error) return fail("bring back files", *engine_error);
    if (!back) {
      base::log_line("Auth", "bring back " + entry.place + ": " + back.error() + "; it stays kept");
      continue;
    }
    if (auto forgotten = forget(conn, owner_id, entry.place); !forgotten)
      return fail("bring back files", forgotten.error());
    written.push_back(place);
    if (at_step) at_step("returned " + entry.place);
  }
  return written;
}

void give_back_space(sql::Connection& conn) {
  auto free_pages = query_int64(conn, "PRAGMA freelist_count");
  auto page_size = query_int64(conn, "PRAGMA page_size");
  if (!free_pages || !page_size || *free_pages * *page_size <= kSpaceToGiveBack) return;
  // Rebuilt through the log, which the checkpoint then writes into the database and empties.
  if (auto rebuilt = conn.exec("VACUUM"); !rebuilt) {
    base::log_line("Auth", "give back the kept files' space: " + rebuilt.error());
    return;
  }
  if (auto emptied = conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !emptied)
    base::log_line("Auth", "give back the kept files' space: " + emptied.error());
}

bool leads_to(const fs::path& from, const fs::path& to) {
  return std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end();
}

Status remove_sparing(const fs::path& data_dir, const fs::path& place, const Sparing& sparing) {
  const auto& spared = sparing.spared;
  if (std::ranges::any_of(spared, [&](const fs::path& kept) { return leads_to(kept, place); })) return {};
  removal::Pass pass("remove " + place_text(place));
  // A spared place is neither entered nor removed, nor is a folder on the way to one.
  const auto spares = [&](const fs::path& relative) {
    return std::ranges::any_of(spared, [&](const fs::path& kept) { return leads_to(place / relative, kept); });
  };
  const auto is_spared = [&](const fs::path& relative) {
    return std::ranges::any_of(spared, [&](const fs::path& kept) { return leads_to(kept, place / relative); });
  };
  struct stat st {};
  if (::lstat((data_dir / place).c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    // A look that failed is no fact: the place may be a folder holding a file the keeping has not taken.
    pass.unproved("look " + place_text(place) + ": " + base::os_error_text(error, base::ErrorText::Plain));
    return fail(kNothingRemoved, *pass.cause());
  }
  if (!S_ISDIR(st.st_mode)) return pass.remove(data_dir / place);
  auto below = pass.read("list " + place_text(place), removal::walk_whole(data_dir / place, is_spared));
  if (!below) return fail(kNothingRemoved, *pass.cause());
  // A regular file where the keeping was to take every file was neither sealed nor moved: the folder's removal
  // would be its only end.
  for (const auto& entry : *below) {
    const fs::path at = place / entry.name;
    if (entry.kind == removal::Kind::File &&
        std::ranges::any_of(sparing.taken, [&](const fs::path& taken) { return leads_to(taken, at); }) &&
        std::ranges::find(sparing.sealed, at) == sparing.sealed.end())
      return fail(kLeftBehind, place_text(at));
  }
  Status removed;
  for (const auto& entry : *below) {
    if (spares(entry.name)) continue;
    if (auto gone = pass.remove(data_dir / place / entry.name); !gone && removed) removed = gone;
  }
  if (!spares({})) {
    if (auto gone = pass.remove(data_dir / place); !gone && removed) removed = gone;
  }
  return removed;
}

}  // namespace ovaro::db::kept::files
