#include "db/kept/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/confined.h"
#include "base/digest.h"
#include "base/ids.h"
#include "base/log.h"
#include "db/handle.h"
#include "db/kept/folder.h"
#include "db/kept/moves.h"
#include "db/statements.h"

namespace ovaro::db::kept::store {
namespace {

namespace fs = std::filesystem;
namespace confined = base::confined;
using base::ErrorText;
using files::StepHook;
using files::Unread;
using moves::give_mode_back;
using moves::mend_mode;
using moves::move_as_it_is;
using moves::Moved;
using moves::PlacedFolders;
using moves::sync_folder;
using moves::write_whole;

void step(const StepHook& at_step, std::string_view what, const fs::path& place) {
  if (at_step) at_step(std::string(what) + " " + place.generic_string());
}

void log(const std::string& line) { base::log_line("Auth", line); }

// The live file of `file` below the data directory, and its sealed copy.
fs::path live_of(const File& file) { return file.below / file.place; }
fs::path sealed_of(const File& file) { return fs::path(file.folder) / file.name; }
// The file at `relative` below the data directory, reached without following a link.
Result<base::UniqueFd> open_below(const fs::path& data_dir, const fs::path& relative) {
  return confined::open(data_dir, data_dir / relative, {relative.begin()->native()}, ErrorText::Plain);
}

using folder::Look;
using folder::Seen;

// A look at a live file's place: only "no such file", said twice (a look may fail so for a moment), proves it gone;
// any other failure proves nothing.
Look look_at_place(const fs::path& path) {
  struct stat st {};
  for (int look = 0; look < 2; ++look) {
    if (::lstat(path.c_str(), &st) == 0) return {Seen::File, {}};
    if (errno != ENOENT) return {Seen::Unproved, base::os_error_text(errno, ErrorText::Plain)};
  }
  return {Seen::Gone, {}};
}

// A look at a file's kept copy. A thing kept as it is may be a folder: whatever stands at its name is it.
Look look_at_copy(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  Look copy = folder::look(conn, data_dir, file.folder, file.name);
  if (file.plain && copy.seen == Seen::NotAFile) return {Seen::File, {}};
  return copy;
}

// Whether a removal must hold through a power cut before anything goes on: where a row is about to say the
// file is gone (a plain copy that must not come back under a row saying kept), not where a copy coming back
// is only swept again.
enum class Removal { Durable, MayComeBack };

Status remove_file(const fs::path& data_dir, const fs::path& relative, Removal removal) {
  auto removed = confined::remove(data_dir, data_dir / relative, {relative.begin()->native()}, ErrorText::Plain);
  if (!removed) return fail(removed.error());
  // Nothing removed holds no name to sync.
  if (removal == Removal::MayComeBack || !*removed) return {};
  return sync_folder(data_dir / relative.parent_path());
}

// The file at `from` sealed to `to`, both below the data directory.
Status seal_to(const fs::path& data_dir, const fs::path& from, const fs::path& to, const sealed_file::Secret& secret) {
  auto fd = open_below(data_dir, from);
  if (!fd) return fail(fd.error());
  return write_whole(data_dir, to, [&](const base::UniqueFd& out) { return sealed_file::seal(*fd, out, secret); });
}

// The kept copy of `file` put back at `to` (below the data directory): opened, or moved back as it is.
Status copy_back(const fs::path& data_dir, const File& file, const fs::path& to, PlacedFolders* placed = nullptr) {
  if (file.plain) {
    if (auto moved = move_as_it_is(data_dir, sealed_of(file), to, placed); !moved) return fail(moved.error().cause);
    return {};
  }
  auto fd = open_below(data_dir, sealed_of(file));
  if (!fd) return fail(fd.error());
  return write_whole(
      data_dir, to, [&](const base::UniqueFd& out) { return sealed_file::open(*fd, out, file.secret); }, placed);
}

// How many changes of student have committed; none when that cannot be read.
std::optional<std::int64_t> changes_so_far(sql::Connection& conn) {
  auto number = query_int64(conn, "SELECT coalesce((SELECT number FROM kept_changes WHERE id = 1), 0)");
  if (!number) return std::nullopt;
  return *number;
}

// Whether a copy that a look finds missing from the program's own kept folder is lost: only when a change of student
// has committed since it was first found missing (its student told meanwhile that it stays kept, unread) and it is
// missing still. Looks a moment apart may all miss a copy hidden for that moment; the first finding is marked.
bool missing_for_good(sql::Connection& conn, const File& file) {
  const auto now = changes_so_far(conn);
  if (!now) return false;
  if (file.missing_since) return *file.missing_since < *now;
  // Unmarked, it is tried again at the next change as if it had not been found missing.
  (void)conn.execute("UPDATE kept_sealed_files SET missing_since = ?2 WHERE id = ?1", file.id, *now);
  return false;
}

// What a copy that did not come back (`error`) proves: its file is lost only when a read of every byte it holds
// failed its authentication, or it stays missing from the program's own kept folder (missing_for_good); a folder
// or a pipe at the name of a sealed copy is no copy at all. Answers the cause of a loss, or none.
std::optional<std::string> proof_of_loss(sql::Connection& conn, const fs::path& data_dir, const File& file,
                                         const std::string& error) {
  if (!file.plain && sealed_file::never_opens(error)) return error;
  const Look copy = look_at_copy(conn, data_dir, file);
  if (copy.seen == Seen::NotAFile || (copy.seen == Seen::Gone && missing_for_good(conn, file))) return copy.cause;
  return std::nullopt;
}

// Why a file stays kept, as its row says it: no room to write it, or a look or a read that failed.
std::string_view held_because(std::string_view error) {
  return error.find("No space left") != std::string_view::npos || error.find("disk is full") != std::string_view::npos
             ? "no_room"
             : "unreadable";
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

Result<File> add_row(sql::Connection& conn, const files::Source& source, std::string_view owner_id,
                     std::string_view attempt_id, const fs::path& place, const std::string& folder) {
  auto secret = sealed_file::new_secret();
  if (!secret) return fail(secret.error());
  auto name = new_sealed_name();
  if (!name) return fail(name.error());
  File file{.owner_id = std::string(owner_id),
            .attempt_id = std::string(attempt_id),
            .place = place,
            .below = source.below,
            .folder = folder,
            .name = std::move(*name),
            .secret = std::move(*secret),
            .size = size_of(source.data_dir / source.below / place),
            .plain = false,
            .missing_since = std::nullopt};
  if (auto added = conn.execute(
          "INSERT INTO kept_sealed_files (owner_id, attempt_id, file_path, below, sealed_name, file_key, nonce, size, "
          "state, kept_at, folder) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'keeping', ?9, ?10)",
          owner_id, attempt_id, place.generic_string(), source.below.generic_string(), file.name,
          base::to_hex(file.secret.key), base::to_hex(file.secret.nonce), static_cast<std::int64_t>(file.size),
          now_ms(), folder);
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
    "id, file_path, below, sealed_name, file_key, nonce, size, state, owner_id, attempt_id, folder, plain, "
    "missing_since";

std::optional<Row> read_row(const sql::Statement& row) {
  auto place = row.text(1);
  auto below = row.text(2);
  auto name = row.text(3);
  auto key = row.text(4);
  auto nonce = row.text(5);
  auto state = row.text(7);
  auto owner = row.text(8);
  auto attempt = row.text(9);
  auto folder = row.text(10);
  if (!place || !below || !name || !key || !nonce || !state || !owner || !attempt || !folder) return std::nullopt;
  auto raw_key = base::from_hex(*key);
  auto raw_nonce = base::from_hex(*nonce);
  if (!raw_key || !raw_nonce) return std::nullopt;
  return Row{File{.id = row.int64(0),
                  .owner_id = std::move(*owner),
                  .attempt_id = std::move(*attempt),
                  .place = *place,
                  .below = *below,
                  .folder = std::move(*folder),
                  .name = std::move(*name),
                  .secret = {std::move(*raw_key), std::move(*raw_nonce)},
                  .size = static_cast<std::uint64_t>(row.int64(6)),
                  .plain = row.int64(11) != 0,
                  .missing_since = row.is_null(12) ? std::nullopt : std::optional(row.int64(12))},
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

// Why a file stays kept, for its student to be told; with `state`, its row is set to that too.
Status hold(sql::Connection& conn, std::int64_t id, std::string_view because, std::string_view state = {}) {
  if (auto held =
          conn.execute("UPDATE kept_sealed_files SET held_because = ?2, state = coalesce(?3, state) WHERE id = ?1", id,
                       because, state.empty() ? std::optional<std::string_view>() : std::optional(state));
      !held)
    return fail(held.error());
  return {};
}

std::vector<std::int64_t> ids_of(const std::vector<File>& files) {
  std::vector<std::int64_t> ids;
  ids.reserve(files.size());
  for (const auto& file : files) ids.push_back(file.id);
  return ids;
}

// A file whose copy is proved gone or damaged and whose live file is gone: logged, told to its student, and its row
// settled, so that nothing is tried again for ever.
Status settle_lost(sql::Connection& conn, const File& file, const std::string& cause) {
  log("put right kept " + file.place.generic_string() + ": " + cause + "; it is lost");
  if (auto told = conn.execute(
          "INSERT INTO kept_lost (owner_id, attempt_id, file_path, cause, lost_at) VALUES (?1, ?2, ?3, ?4, ?5)",
          file.owner_id, file.attempt_id, file.place.generic_string(), cause, now_ms());
      !told)
    return fail(told.error());
  return drop_row(conn, file.id);
}

// A row put right, or the cause that leaves it for the next try (a fault of the files, which may pass). The
// engine's failures are the errors.
using Settling = Result<std::optional<std::string>>;
const Settling kSettled = std::optional<std::string>();

// A keeping cut short: its student's rows are still live, so the live file comes back where it is proved gone.
Settling roll_back_keeping(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  const Look live = look_at_place(data_dir / live_of(file));
  if (live.seen == Seen::Unproved) return std::optional(live.cause);
  if (live.seen == Seen::Gone) {
    if (auto back = copy_back(data_dir, file, live_of(file)); !back) {
      auto lost = proof_of_loss(conn, data_dir, file, back.error());
      if (!lost) return std::optional(back.error());
      if (auto settled = settle_lost(conn, file, *lost); !settled) return fail(settled.error());
      return kSettled;
    }
    if (auto ours = folder::proved_ours(conn, data_dir, file.folder); !ours) return fail(ours.error());
  }
  // A sealed copy that comes back with no row naming it is swept; a copy moved as it is is never beside its file.
  if (!file.plain) {
    if (auto removed = remove_file(data_dir, sealed_of(file), Removal::MayComeBack); !removed)
      return std::optional(removed.error());
  }
  if (auto dropped = drop_row(conn, file.id); !dropped) return fail(dropped.error());
  return kSettled;
}

// Sealed anew under a name and a secret of its own, which the row takes in one statement: a stop before it leaves
// the row naming no copy (this is done again, and the stray copy swept), never naming a copy its secret does not
// open. A file kept as it is goes back into the kept folder as it is.
Settling keep_again(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  File again = file;
  auto name = new_sealed_name();
  if (!name) return std::optional(name.error());
  again.name = std::move(*name);
  if (file.plain) {
    if (auto moved = move_as_it_is(data_dir, file.place, sealed_of(again)); !moved)
      return std::optional(moved.error().cause);
  } else {
    auto secret = sealed_file::new_secret();
    if (!secret) return std::optional(secret.error());
    again.secret = std::move(*secret);
    if (auto sealed = seal_to(data_dir, file.place, sealed_of(again), again.secret); !sealed)
      return std::optional(sealed.error());
  }
  if (auto stored =
          conn.execute("UPDATE kept_sealed_files SET sealed_name = ?2, file_key = ?3, nonce = ?4 WHERE id = ?1",
                       file.id, again.name, base::to_hex(again.secret.key), base::to_hex(again.secret.nonce));
      !stored)
    return fail(stored.error());
  return kSettled;
}

// A return cut short: its student's rows are still kept, so the file is kept again where its kept copy is proved
// gone, and what was written at its place goes.
Settling roll_back_return(sql::Connection& conn, const fs::path& data_dir, const File& file) {
  const Look copy = look_at_copy(conn, data_dir, file);
  if (copy.seen == Seen::Unproved) return std::optional(copy.cause);
  if (copy.seen != Seen::File) {
    // A file at its place was written whole from the copy before the copy went (or was harmed after).
    const Look place = look_at_place(data_dir / file.place);
    if (place.seen == Seen::Unproved) return std::optional(place.cause);
    if (place.seen == Seen::Gone) {
      if (copy.seen == Seen::Gone && !missing_for_good(conn, file)) return std::optional(copy.cause);
      if (auto settled = settle_lost(conn, file, "neither its kept copy nor its file is there"); !settled)
        return fail(settled.error());
      return kSettled;
    }
    if (copy.seen == Seen::NotAFile) {
      if (auto removed = remove_file(data_dir, sealed_of(file), Removal::MayComeBack); !removed)
        return std::optional(removed.error());
    }
    auto again = keep_again(conn, data_dir, file);
    if (!again || *again) return again;
  }
  // A file kept as it is is at one of its two names only: nothing at its place is its.
  if (!file.plain || copy.seen != Seen::File) {
    if (auto removed = remove_file(data_dir, file.place, Removal::Durable); !removed)
      return std::optional(removed.error());
  }
  if (auto kept = set_state(conn, file.id, "kept"); !kept) return fail(kept.error());
  return kSettled;
}

// Whether the thing at `path` may hold a student's work: a file or a folder, or one that cannot be looked at.
bool holds_work(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// `file` moved into the kept folder as it is, its row saying so first: it could not be read to be sealed, and
// must not stay where the next student's reads reach it.
Moved keep_as_it_is(sql::Connection& conn, const fs::path& data_dir, const File& file, PlacedFolders* placed) {
  if (auto marked = conn.execute("UPDATE kept_sealed_files SET plain = 1 WHERE id = ?1", file.id); !marked)
    return std::unexpected(copy_across::NotCopied{marked.error()});
  return move_as_it_is(data_dir, live_of(file), sealed_of(file), placed);
}

// `file`, which the kept folder on another file system could take only as a copy, and which the program may not read
// to copy: it stays where it is, where no student's reads reach it either, left for its student so that no removal
// of the per-user folders takes it; its row goes with the keeping's end.
Status leave_in_place(sql::Connection& conn, const File& file) {
  if (auto unmarked = conn.execute("UPDATE kept_sealed_files SET plain = 0 WHERE id = ?1", file.id); !unmarked)
    return fail(unmarked.error());
  return files::record_left(conn, file.owner_id, file.attempt_id, file.place);
}

// The live file of `file` opened to be sealed: one that does not open is opened once more, its owner's read given
// first where the program's own mode stops it and the program may mend it, and its mode back when it does not open
// even so. One failed opening proves nothing: a file kept as it is for it would lie plain in the kept folder.
Result<base::UniqueFd> open_to_seal(const fs::path& data_dir, const File& file) {
  auto fd = open_below(data_dir, live_of(file));
  if (fd || !fs::is_regular_file(fs::symlink_status(data_dir / live_of(file)))) return fd;
  const auto found = mend_mode(data_dir / live_of(file), fs::perms::owner_read);
  auto again = open_below(data_dir, live_of(file));
  if (!again) give_mode_back(data_dir / live_of(file), found);
  return again ? std::move(again) : std::move(fd);
}

// The files at `place` below `root`, then each folder below it that cannot be listed, to be kept as it is. A folder
// that cannot be listed is listed once more, given its owner's rights first where the program's own mode stops it
// and the program may mend it (its files are then sealed like any other, and removed from it after); one that
// cannot be listed even so gets the mode it was found with back. One failed listing proves nothing: a folder kept
// as it is for it would lie plain in the kept folder.
Result<std::vector<fs::path>> files_to_keep(const fs::path& root, const fs::path& place) {
  auto found = files::files_at(root, place);
  if (!found) return fail(found.error());
  std::vector<fs::path> as_they_are;
  for (std::size_t i = 0; i < found->unread.size(); ++i) {
    const fs::path folder = found->unread[i].place;
    const auto mode = mend_mode(root / folder, fs::perms::owner_all);
    auto again = files::files_at(root, folder);
    if (!again) {
      give_mode_back(root / folder, mode);
      return fail(again.error());
    }
    if (std::ranges::any_of(again->unread, [&](const Unread& still) { return still.place == folder; })) {
      give_mode_back(root / folder, mode);
      as_they_are.push_back(folder);
      continue;
    }
    found->files.insert(found->files.end(), again->files.begin(), again->files.end());
    found->unread.insert(found->unread.end(), again->unread.begin(), again->unread.end());
  }
  found->files.insert(found->files.end(), as_they_are.begin(), as_they_are.end());
  return std::move(found->files);
}

}  // namespace

Result<Planned> plan_keeping(sql::Connection& conn, const files::Source& source, std::string_view owner_id,
                             std::string_view attempt_id, const std::vector<fs::path>& places) {
  Planned planned;
  std::optional<std::string> folder;
  for (const auto& place : places) {
    const auto found = files_to_keep(source.data_dir / source.below, place);
    if (!found) return fail(found.error());
    if (found->empty()) continue;
    if (!folder) {
      auto usable = folder::for_new_copies(conn, source.data_dir);
      if (!usable) return fail(usable.error());
      folder = std::move(*usable);
    }
    for (const auto& found_file : *found) {
      auto file = add_row(conn, source, owner_id, attempt_id, found_file, *folder);
      if (!file) return fail(file.error());
      planned.files.push_back(std::move(*file));
    }
  }
  return planned;
}

Result<std::vector<Unread>> seal_files(sql::Connection& conn, const fs::path& data_dir, const std::vector<File>& files,
                                       const StepHook& at_step, Unsealable unsealable) {
  std::vector<Unread> unread;
  PlacedFolders placed;
  for (const auto& file : files) {
    step(at_step, "keep", file.place);
    // A file that does not open is the file's fault: it is kept as it is, or left; one that opens but cannot be
    // sealed is the kept folder's (a full disk), which no file of the attempt would get past.
    auto fd = open_to_seal(data_dir, file);
    if (!fd) {
      unread.push_back({file.place, fd.error()});
      if (unsealable == Unsealable::Leave) continue;
      // A link, a pipe or a device holds nothing of the student's: it goes with its folder.
      if (!holds_work(data_dir / live_of(file))) {
        log("keep " + file.place.generic_string() + ": " + fd.error() + "; nothing of the student's, it goes");
        continue;
      }
      if (auto moved = keep_as_it_is(conn, data_dir, file, &placed); !moved) {
        if (!moved.error().denied) return fail("keep files", moved.error().cause);
        if (auto left = leave_in_place(conn, file); !left) return fail("keep files", left.error());
        log("keep " + file.place.generic_string() + ": " + moved.error().cause + "; left where it is");
        continue;
      }
      log("keep " + file.place.generic_string() + ": " + fd.error() + "; kept as it is");
      step(at_step, "kept", file.place);
      continue;
    }
    if (auto sealed = write_whole(
            data_dir, sealed_of(file),
            [&](const base::UniqueFd& out) { return sealed_file::seal(*fd, out, file.secret); }, &placed);
        !sealed)
      return fail("keep files", sealed.error());
    step(at_step, "sealed", file.place);
    // A live copy that comes back is the truth while its row says keeping, and goes with its folder after. One that
    // cannot be removed (a folder not the program's to write) stops no change: the student's folders go aside with
    // it after the change, out of every student's reads, its sealed copy the file.
    if (auto removed = remove_file(data_dir, live_of(file), Removal::MayComeBack); !removed)
      log("keep " + file.place.generic_string() + ": " + removed.error() + "; it goes aside with its folder");
    step(at_step, "kept", file.place);
  }
  return unread;
}

Status finish_keeping(sql::Connection& conn, const std::vector<File>& files, const std::vector<Unread>& unsealed) {
  std::set<std::string> not_sealed;
  for (const auto& file : unsealed) not_sealed.insert(file.place.generic_string());
  for (const auto& file : files) {
    const std::string place = file.place.generic_string();
    // A file left where it is has no copy; one kept as it is has its row say so.
    if (not_sealed.contains(place)) {
      auto left = conn.execute("DELETE FROM kept_sealed_files WHERE id = ?1 AND plain = 0", file.id);
      if (!left) return fail(left.error());
      if (*left > 0) continue;
    }
    // The copy kept at the same place before (one whose return could not write it) is older: it goes, but beside
    // a thing kept as it is, which no read has shown to be the file.
    if (auto older = conn.execute(
            "DELETE FROM kept_sealed_files WHERE owner_id = ?1 AND file_path = ?2 AND state = 'kept' AND id != ?3 "
            "AND NOT EXISTS (SELECT 1 FROM kept_sealed_files WHERE id = ?3 AND plain = 1)",
            file.owner_id, place, file.id);
        !older)
      return fail(older.error());
    if (auto forgotten = files::forget(conn, file.owner_id, place); !forgotten) return forgotten;
    if (auto kept = set_state(conn, file.id, "kept"); !kept) return kept;
  }
  return {};
}

Status keep_unsettled(sql::Connection& conn, std::string_view owner_id, const std::vector<File>& files) {
  const std::string planned = json_id_list(ids_of(files));
  // One whose place is kept anew now has its newer copy there; the other ones' copies are their files' only ones.
  if (auto superseded = conn.execute(
          "DELETE FROM kept_sealed_files WHERE owner_id = ?1 AND state = 'keeping' AND id NOT IN (SELECT value FROM "
          "json_each(?2)) AND file_path IN (SELECT file_path FROM kept_sealed_files WHERE id IN (SELECT value FROM "
          "json_each(?2)))",
          owner_id, planned);
      !superseded)
    return fail(superseded.error());
  if (auto settled = conn.execute(
          "UPDATE kept_sealed_files SET state = 'kept' WHERE owner_id = ?1 AND state = 'keeping' AND id NOT IN "
          "(SELECT value FROM json_each(?2))",
          owner_id, planned);
      !settled)
    return fail(settled.error());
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
                             " FROM kept_sealed_files WHERE owner_id = ?1 AND state = 'kept' ORDER BY plain, id",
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

Result<std::vector<File>> open_files(sql::Connection& conn, const fs::path& data_dir, const std::vector<File>& files,
                                     const StepHook& at_step) {
  std::vector<File> written;
  PlacedFolders placed;
  std::set<std::string> proved;
  for (const auto& file : files) {
    step(at_step, "return", file.place);
    if (auto back = copy_back(data_dir, file, file.place, &placed); !back) {
      // Only a proof loses the file: a copy that can never open, or none in the program's own kept folder. Kept,
      // it would be tried at every sign-in for ever; anything else may pass, and the next sign-in tries again.
      const auto lost = proof_of_loss(conn, data_dir, file, back.error());
      log("bring back " + file.place.generic_string() + ": " + back.error() +
          (lost ? "; it is lost" : "; it stays kept"));
      // A write that failed once its file had its name (its folder's sync) leaves a copy nobody trusts; the
      // sealed copy stays the file. A file moved as it is never has two names.
      if (!file.plain) (void)remove_file(data_dir, file.place, Removal::Durable);
      auto settled = lost ? settle_lost(conn, file, *lost) : hold(conn, file.id, held_because(back.error()), "kept");
      if (!settled) return fail("bring back files", settled.error());
      continue;
    }
    if (proved.insert(file.folder).second) {
      if (auto ours = folder::proved_ours(conn, data_dir, file.folder); !ours)
        return fail("bring back files", ours.error());
    }
    step(at_step, "written", file.place);
    // The file is whole at its place; a sealed copy that cannot be removed is swept at the next start.
    // A sealed copy that comes back is the truth while its row says returning, and is swept after.
    if (!file.plain) {
      if (auto removed = remove_file(data_dir, sealed_of(file), Removal::MayComeBack); !removed)
        log("remove kept copy of " + file.place.generic_string() + ": " + removed.error());
    }
    written.push_back(file);
    step(at_step, "returned", file.place);
  }
  return written;
}

Status finish_return(sql::Connection& conn, const std::vector<File>& returned) {
  if (auto forgotten = conn.execute(
          "DELETE FROM kept_sealed_files WHERE state = 'returning' AND id IN (SELECT value FROM json_each(?1))",
          json_id_list(ids_of(returned)));
      !forgotten)
    return fail(forgotten.error());
  return {};
}

Status roll_back(sql::Connection& conn, const fs::path& data_dir) {
  if (auto taken = folder::take_back_moved_aside(conn, data_dir); !taken)
    return fail("put right kept files", taken.error());
  // Newest first: each file sealed last left the room its return to its place needs, since the disk had room
  // for its sealed copy before its live file went; the same holds, file by file, back to the first.
  auto rows = query_rows(
      conn, "SELECT " + std::string(kRowColumns) + " FROM kept_sealed_files WHERE state != 'kept' ORDER BY id DESC",
      read_row);
  if (!rows) return fail("put right kept files", rows.error());
  std::optional<std::string> engine_failed;
  for (const auto& row : *rows) {
    auto put = row.state == "keeping" ? roll_back_keeping(conn, data_dir, row.file)
                                      : roll_back_return(conn, data_dir, row.file);
    if (put && !*put) continue;
    // A fault of the files leaves the row to its student, told, for the next try; it stops no change.
    const std::string cause = put ? **put : put.error();
    log("put right kept " + row.file.place.generic_string() + ": " + cause + "; tried again later");
    Status held = put ? hold(conn, row.file.id, held_because(cause)) : Status(fail(put.error()));
    if (!held && !engine_failed) engine_failed = held.error();
  }
  sweep(conn, data_dir);
  if (engine_failed) return fail("keep files", *engine_failed);
  return {};
}

Status count_change(sql::Connection& conn) {
  if (auto counted = conn.execute(
          "INSERT INTO kept_changes (id, number) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET number = number + 1");
      !counted)
    return fail(counted.error());
  return {};
}

void sweep(sql::Connection& conn, const fs::path& data_dir) { folder::sweep(conn, data_dir); }

}  // namespace ovaro::db::kept::store
