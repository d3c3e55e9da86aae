#include "db/kept_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/confined.h"
#include "base/digest.h"
#include "base/ids.h"
#include "base/log.h"
#include "db/handle.h"
#include "db/moved_aside.h"
#include "db/statements.h"

namespace ovaro::db::kept_store {
namespace {

namespace fs = std::filesystem;
namespace confined = base::confined;
using base::ErrorText;
using kept_files::StepHook;
using kept_files::Unread;

void step(const StepHook& at_step, std::string_view what, const fs::path& place) {
  if (at_step) at_step(std::string(what) + " " + place.generic_string());
}

void log(const std::string& line) { base::log_line("Auth", line); }

// The live file of `file` below the data directory, and the top folder a confined walk may start at.
fs::path live_of(const File& file) { return file.below / file.place; }
fs::path sealed_of(const File& file) { return fs::path(kFolder) / file.name; }
// The file at `relative` below the data directory, reached without following a link.
Result<base::UniqueFd> open_below(const fs::path& data_dir, const fs::path& relative) {
  return confined::open(data_dir, data_dir / relative, {relative.begin()->native()}, ErrorText::Plain);
}

bool present(const fs::path& path) {
  std::error_code ec;
  const auto kind = fs::symlink_status(path, ec).type();
  return kind != fs::file_type::not_found && kind != fs::file_type::none;
}

Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  const base::UniqueFd owned(fd);
  if (::fsync(fd) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return {};
}

// The folders below the data directory whose own names a run of writes has already synced into their parents.
using PlacedFolders = std::set<fs::path>;

// `relative` (below the data directory) written by `fill` under a new name that then replaces it, its folders
// made 0700 where missing, and its folder synced so that the name holds, and each folder above it up to the
// data directory synced into its parent: a folder made for it is a name there, which a power cut loses until
// that is synced. A run of writes passes `placed` so that each folder is synced into its parent once.
Status write_whole(const fs::path& data_dir, const fs::path& relative, const confined::Folder::Fill& fill,
                   PlacedFolders* placed = nullptr) {
  auto folder = confined::Folder::make(data_dir, relative.parent_path(), ErrorText::Plain);
  if (!folder) return fail(folder.error());
  if (auto written = folder->write_with(relative.filename().native(), fill, ErrorText::Plain); !written) return written;
  if (auto synced = sync_folder(data_dir / relative.parent_path()); !synced) return synced;
  for (fs::path below = relative.parent_path(); !below.empty(); below = below.parent_path()) {
    if (placed != nullptr && placed->contains(below)) break;
    if (auto synced = sync_folder(data_dir / below.parent_path()); !synced) return synced;
    if (placed != nullptr) placed->insert(below);
  }
  return {};
}

// Whether a removal must hold through a power cut before anything goes on: where a row is about to say the
// file is gone (a plain copy that must not come back under a row saying kept), not where a copy coming back
// is only swept again.
enum class Removal { Durable, MayComeBack };

Status remove_file(const fs::path& data_dir, const fs::path& relative, Removal removal) {
  auto removed = confined::remove(data_dir, data_dir / relative, {relative.begin()->native()}, ErrorText::Plain);
  if (!removed) return fail(removed.error());
  // A folder that is not there holds no name to sync.
  if (removal == Removal::MayComeBack || !present(data_dir / relative.parent_path())) return {};
  return sync_folder(data_dir / relative.parent_path());
}

// The file at `from` sealed to `to`, both below the data directory.
Status seal_to(const fs::path& data_dir, const fs::path& from, const fs::path& to, const sealed_file::Secret& secret) {
  auto fd = open_below(data_dir, from);
  if (!fd) return fail(fd.error());
  return write_whole(data_dir, to, [&](const base::UniqueFd& out) { return sealed_file::seal(*fd, out, secret); });
}

// The sealed file at `from` opened to `to`, both below the data directory.
Status open_to(const fs::path& data_dir, const fs::path& from, const fs::path& to, const sealed_file::Secret& secret,
               PlacedFolders* placed = nullptr) {
  auto fd = open_below(data_dir, from);
  if (!fd) return fail(fd.error());
  return write_whole(
      data_dir, to, [&](const base::UniqueFd& out) { return sealed_file::open(*fd, out, secret); }, placed);
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A new random name in the kept folder.
Result<std::string> new_sealed_name() {
  auto name = base::random_bytes(16);
  if (!name) return fail(name.error());
  return base::to_hex(*name);
}

Result<File> add_row(sql::Connection& conn, const kept_files::Source& source, std::string_view owner_id,
                     std::string_view attempt_id, const fs::path& place) {
  auto secret = sealed_file::new_secret();
  if (!secret) return fail(secret.error());
  auto name = new_sealed_name();
  if (!name) return fail(name.error());
  File file{0,
            std::string(owner_id),
            std::string(attempt_id),
            place,
            source.below,
            std::move(*name),
            std::move(*secret),
            size_of(source.data_dir / source.below / place)};
  if (auto added = conn.execute(
          "INSERT INTO kept_sealed_files (owner_id, attempt_id, file_path, below, sealed_name, file_key, nonce, size, "
          "state, kept_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'keeping', ?9)",
          owner_id, attempt_id, place.generic_string(), source.below.generic_string(), file.name,
          base::to_hex(file.secret.key), base::to_hex(file.secret.nonce), static_cast<std::int64_t>(file.size),
          now_ms());
      !added)
    return fail(added.error());
  file.id = conn.last_insert_rowid();
  return file;
}

// A row as the journal holds it.
struct Row {
  File file;
  std::string state;
};

constexpr std::string_view kRowColumns =
    "id, file_path, below, sealed_name, file_key, nonce, size, state, owner_id, attempt_id";

std::optional<Row> read_row(const sql::Statement& row) {
  auto place = row.text(1);
  auto below = row.text(2);
  auto name = row.text(3);
  auto key = row.text(4);
  auto nonce = row.text(5);
  auto state = row.text(7);
  auto owner = row.text(8);
  auto attempt = row.text(9);
  if (!place || !below || !name || !key || !nonce || !state || !owner || !attempt) return std::nullopt;
  auto raw_key = base::from_hex(*key);
  auto raw_nonce = base::from_hex(*nonce);
  if (!raw_key || !raw_nonce) return std::nullopt;
  return Row{File{row.int64(0),
                  std::move(*owner),
                  std::move(*attempt),
                  *place,
                  *below,
                  std::move(*name),
                  {std::move(*raw_key), std::move(*raw_nonce)},
                  static_cast<std::uint64_t>(row.int64(6))},
             std::move(*state)};
}

Status set_state(sql::Connection& conn, std::int64_t id, std::string_view state) {
  if (auto set = conn.execute("UPDATE kept_sealed_files SET state = ?2 WHERE id = ?1", id, state); !set)
    return fail(set.error());
  return {};
}

Status drop_row(sql::Connection& conn, std::int64_t id) {
  if (auto dropped = conn.execute("DELETE FROM kept_sealed_files WHERE id = ?1", id); !dropped)
    return fail(dropped.error());
  return {};
}

// A keeping cut short: its student's rows are still live, so the live file comes back where it is gone.
Status roll_back_keeping(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  if (!present(data_dir / live_of(file))) {
    if (present(data_dir / sealed_of(file))) {
      if (auto back = open_to(data_dir, sealed_of(file), live_of(file), file.secret); !back) return back;
    }
  }
  // A sealed copy that comes back with no row naming it is swept.
  if (auto removed = remove_file(data_dir, sealed_of(file), Removal::MayComeBack); !removed) return removed;
  return drop_row(conn, file.id);
}

// A return cut short: its student's rows are still kept, so the file is kept again where its sealed copy
// is gone, and what was written at its place goes.
Status roll_back_return(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  if (!present(data_dir / sealed_of(file)) && !present(data_dir / file.place)) {
    log("put right kept " + file.place.generic_string() + ": neither its kept copy nor its file is there");
    return drop_row(conn, file.id);
  }
  if (!present(data_dir / sealed_of(file))) {
    // Sealed anew under a name and a secret of its own, which the row takes in one statement: a stop before
    // it leaves the row naming no copy (this is done again, and the stray copy swept), never naming a copy
    // its secret does not open.
    File again = file;
    auto secret = sealed_file::new_secret();
    if (!secret) return fail(secret.error());
    auto name = new_sealed_name();
    if (!name) return fail(name.error());
    again.secret = std::move(*secret);
    again.name = std::move(*name);
    if (auto sealed = seal_to(data_dir, file.place, sealed_of(again), again.secret); !sealed) return sealed;
    if (auto stored =
            conn.execute("UPDATE kept_sealed_files SET sealed_name = ?2, file_key = ?3, nonce = ?4 WHERE id = ?1",
                         file.id, again.name, base::to_hex(again.secret.key), base::to_hex(again.secret.nonce));
        !stored)
      return fail(stored.error());
  }
  if (auto removed = remove_file(data_dir, file.place, Removal::Durable); !removed) return removed;
  return set_state(conn, file.id, "kept");
}

}  // namespace

Result<Planned> plan_keeping(sql::Connection& conn, const kept_files::Source& source, std::string_view owner_id,
                             std::string_view attempt_id, const std::vector<fs::path>& places) {
  Planned planned;
  for (const auto& place : places) {
    auto found = kept_files::files_at(source.data_dir / source.below, place);
    for (const auto& found_file : found.files) {
      auto file = add_row(conn, source, owner_id, attempt_id, found_file);
      if (!file) return fail(file.error());
      planned.files.push_back(std::move(*file));
    }
    planned.unread.insert(planned.unread.end(), found.unread.begin(), found.unread.end());
  }
  return planned;
}

namespace {

// The kept folder as sealing needs it: a folder of the program's own that it can write. Anything else at its
// name (a file, a link, a folder left by a run under another account) would fail every sign-out with kept
// work and every sign-in over it, which no student can mend: it is moved out of the way, as the per-user
// folders are, and an empty folder made in its place. A folder the program cannot write holds nothing it
// could read back either.
void make_kept_folder_usable(const fs::path& data_dir) {
  const fs::path folder = data_dir / kFolder;
  std::error_code ec;
  const auto kind = fs::symlink_status(folder, ec).type();
  if (kind == fs::file_type::not_found) return;
  if (kind == fs::file_type::directory && ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0) return;
  auto aside = moved_aside::move_aside(data_dir, kFolder);
  if (!aside) {
    log("Could not move " + std::string(kFolder) + " aside: " + aside.error());
    return;
  }
  fs::permissions(folder, fs::perms::owner_all, ec);
  log("Moved " + std::string(kFolder) + " aside to " + aside->filename().string() +
      ": it was no folder to keep files in");
  moved_aside::remove_moved_aside(data_dir);
}

}  // namespace

Result<std::vector<Unread>> seal_files(const fs::path& data_dir, const std::vector<File>& files,
                                       const StepHook& at_step) {
  if (!files.empty()) make_kept_folder_usable(data_dir);
  std::vector<Unread> unread;
  PlacedFolders placed;
  for (const auto& file : files) {
    step(at_step, "keep", file.place);
    // A file that does not open is the file's fault, and it stays where it is; one that opens but cannot be
    // sealed is the kept folder's (a full disk), which no file of the attempt would get past.
    auto fd = open_below(data_dir, live_of(file));
    if (!fd) {
      unread.push_back({file.place, fd.error()});
      continue;
    }
    if (auto sealed = write_whole(
            data_dir, sealed_of(file),
            [&](const base::UniqueFd& out) { return sealed_file::seal(*fd, out, file.secret); }, &placed);
        !sealed)
      return fail("keep files", sealed.error());
    step(at_step, "sealed", file.place);
    // A live copy that comes back is the truth while its row says keeping, and goes with its folder after.
    if (auto removed = remove_file(data_dir, live_of(file), Removal::MayComeBack); !removed)
      return fail("keep files", removed.error());
    step(at_step, "kept", file.place);
  }
  return unread;
}

Status finish_keeping(sql::Connection& conn, const std::vector<File>& files, const std::vector<Unread>& unread) {
  std::set<std::string> left;
  for (const auto& file : unread) left.insert(file.place.generic_string());
  for (const auto& file : files) {
    const std::string place = file.place.generic_string();
    if (left.contains(place)) {
      if (auto dropped = drop_row(conn, file.id); !dropped) return dropped;
      continue;
    }
    // The copy kept at the same place before (one whose return could not write it) is older: it goes.
    if (auto older = conn.execute(
            "DELETE FROM kept_sealed_files WHERE owner_id = ?1 AND file_path = ?2 AND state = 'kept' AND id != ?3",
            file.owner_id, place, file.id);
        !older)
      return fail(older.error());
    if (auto forgotten = kept_files::forget(conn, file.owner_id, place); !forgotten) return forgotten;
    if (auto kept = set_state(conn, file.id, "kept"); !kept) return kept;
  }
  return {};
}

Status forget(sql::Connection& conn, std::string_view owner_id, const std::string& place) {
  if (auto forgotten = conn.execute(
          "DELETE FROM kept_sealed_files WHERE owner_id = ?1 AND file_path = ?2 AND state = 'kept'", owner_id, place);
      !forgotten)
    return fail(forgotten.error());
  return {};
}

Result<std::vector<File>> plan_return(sql::Connection& conn, const fs::path& data_dir, std::string_view owner_id,
                                      const std::set<std::string>& held) {
  auto rows = query_rows(conn,
                         "SELECT " + std::string(kRowColumns) +
                             " FROM kept_sealed_files WHERE owner_id = ?1 AND state = 'kept' ORDER BY id",
                         read_row, owner_id);
  if (!rows) return fail(rows.error());
  std::vector<File> files;
  for (auto& row : *rows) {
    if (held.contains((data_dir / row.file.place).string())) continue;
    if (auto set = set_state(conn, row.file.id, "returning"); !set) return fail(set.error());
    files.push_back(std::move(row.file));
  }
  return files;
}

Result<std::vector<fs::path>> open_files(sql::Connection& conn, const fs::path& data_dir,
                                         const std::vector<File>& files, const StepHook& at_step) {
  std::vector<fs::path> written;
  PlacedFolders placed;
  for (const auto& file : files) {
    step(at_step, "return", file.place);
    if (auto back = open_to(data_dir, sealed_of(file), file.place, file.secret, &placed); !back) {
      // A sealed copy gone or changed never opens: kept, it would be tried at every sign-in for ever.
      const bool lost = sealed_file::never_opens(back.error()) || !present(data_dir / sealed_of(file));
      log("bring back " + file.place.generic_string() + ": " + back.error() +
          (lost ? "; it is lost" : "; it stays kept"));
      // A write that failed once its file had its name (its folder's sync) leaves a copy nobody trusts; the
      // sealed copy stays the file.
      if (present(data_dir / file.place)) (void)remove_file(data_dir, file.place, Removal::Durable);
      if (auto kept = lost ? drop_row(conn, file.id) : set_state(conn, file.id, "kept"); !kept)
        return fail("bring back files", kept.error());
      continue;
    }
    step(at_step, "written", file.place);
    // The file is whole at its place; a sealed copy that cannot be removed is swept at the next start.
    // A sealed copy that comes back is the truth while its row says returning, and is swept after.
    if (auto removed = remove_file(data_dir, sealed_of(file), Removal::MayComeBack); !removed)
      log("remove kept copy of " + file.place.generic_string() + ": " + removed.error());
    written.push_back(file.place);
    step(at_step, "returned", file.place);
  }
  return written;
}

Status finish_return(sql::Connection& conn, std::string_view owner_id) {
  if (auto forgotten =
          conn.execute("DELETE FROM kept_sealed_files WHERE owner_id = ?1 AND state = 'returning'", owner_id);
      !forgotten)
    return fail(forgotten.error());
  return {};
}

Status roll_back(sql::Connection& conn, const fs::path& data_dir) {
  // Newest first: each file sealed last left the room its return to its place needs, since the disk had room
  // for its sealed copy before its live file went; the same holds, file by file, back to the first.
  auto rows = query_rows(
      conn, "SELECT " + std::string(kRowColumns) + " FROM kept_sealed_files WHERE state != 'kept' ORDER BY id DESC",
      read_row);
  if (!rows) return fail("put right kept files", rows.error());
  std::optional<std::string> unsettled;
  for (const auto& row : *rows) {
    auto put = row.state == "keeping" ? roll_back_keeping(conn, data_dir, row.file)
                                      : roll_back_return(conn, data_dir, row.file);
    if (put) continue;
    log("put right kept " + row.file.place.generic_string() + ": " + put.error() + "; tried again later");
    if (!unsettled) unsettled = put.error();
  }
  sweep(conn, data_dir);
  if (unsettled) return fail("keep files", *unsettled);
  return {};
}

void sweep(sql::Connection& conn, const fs::path& data_dir) {
  const fs::path folder = data_dir / kFolder;
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return;
  auto names = query_rows(conn, "SELECT sealed_name FROM kept_sealed_files",
                          [](const sql::Statement& row) { return row.text(0); });
  if (!names) return;
  const std::set<std::string> named(names->begin(), names->end());
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (named.contains(it->path().filename().string())) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace ovaro::db::kept_store
