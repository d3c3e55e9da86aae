#include "db/kept/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "db/kept/moved_aside.h"
#include "db/kept/removal.h"
#include "db/statements.h"

namespace ovaro::db::kept::folder {
namespace {

namespace fs = std::filesystem;
using base::ErrorText;

// How many "kept.<n>" are tried before new copies give up: each one the program cannot use is a fault that
// passes or one a person mends, and the rows of the copies in them keep naming them meanwhile.
constexpr int kMostFolders = 64;

std::string moved_aside_prefix() { return std::string(moved_aside::kPrefix) + std::string(kFirst) + "."; }

bool is_kept_folder_name(const std::string& name) {
  return name == kFirst || name.starts_with(std::string(kFirst) + ".") || name.starts_with(moved_aside_prefix());
}

struct Identity {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)};
}

// The identity the database holds for `folder`, none when it holds none; errors: the engine's text.
Result<std::optional<Identity>> read_recorded(sql::Connection& conn, const std::string& folder) {
  auto rows = query_rows(
      conn, "SELECT device, inode FROM kept_folders WHERE name = ?1",
      [](const sql::Statement& row) {
        return std::optional(Identity{row.int64(0), row.int64(1)});
      },
      folder);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<Identity>();
  return std::optional(rows->front());
}

// The same, none when it cannot be read: for what only goes ahead on a recorded identity.
std::optional<Identity> recorded(sql::Connection& conn, const std::string& folder) {
  auto known = read_recorded(conn, folder);
  return known ? *known : std::nullopt;
}

Status record(sql::Connection& conn, const std::string& folder, const Identity& identity) {
  if (auto stored = conn.execute("INSERT OR REPLACE INTO kept_folders (name, device, inode) VALUES (?1, ?2, ?3)",
                                 folder, identity.device, identity.inode);
      !stored)
    return fail(stored.error());
  return {};
}

// Whether a row names a copy in `folder`; true when that cannot be read, which keeps the folder as it is.
bool named_by_a_row(sql::Connection& conn, const std::string& folder) {
  auto named = query_int64(conn, "SELECT EXISTS (SELECT 1 FROM kept_sealed_files WHERE folder = ?1)", folder);
  return !named || *named != 0;
}

// The sealed names every row names, by the kept folder it names, read in one statement.
using Named = std::map<std::string, std::set<std::string>>;
Result<Named> names_by_folder(sql::Connection& conn) {
  Named named;
  auto rows = query_rows(conn, "SELECT folder, sealed_name FROM kept_sealed_files",
                         [](const sql::Statement& row) -> std::optional<std::pair<std::string, std::string>> {
                           auto folder = row.text(0);
                           auto name = row.text(1);
                           if (!folder || !name) return std::nullopt;
                           return std::pair(std::move(*folder), std::move(*name));
                         });
  if (!rows) return fail(rows.error());
  for (auto& [folder, name] : *rows) named[folder].insert(std::move(name));
  return named;
}

// The folder at `folder` (a link is no folder), or the system's text.
Result<struct stat> folder_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  return st;
}

// Whether this process may list, write and enter the folder at `path`, as its effective powers say.
bool may_use(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0; }

// Whether the folder at `path` is the program's own and takes new files. It is made private (0700) whenever it is
// used, whatever mode it was found or made with (a umask, a folder made in its place when another was moved aside):
// another account that may write it can remove a copy, and one that may read it sees what is kept as it is.
bool usable(const fs::path& path, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) != base::kPrivateFolderMode) {
    if (::fchmodat(AT_FDCWD, path.c_str(), base::kPrivateFolderMode, AT_SYMLINK_NOFOLLOW) != 0) return false;
    base::log_line("Auth", "Mended the mode of " + path.filename().string() + " to keep files in it");
  }
  return may_use(path);
}

// The program's own folder at `path` that takes new files (made where missing), and its identity; none when
// the thing at `path` is not that.
std::optional<Identity> own_folder(sql::Connection& conn, const fs::path& path, const std::string& name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0 || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || !usable(path, st)) return std::nullopt;
  const auto known = recorded(conn, name);
  if (known && *known != identity_of(st)) return std::nullopt;
  return identity_of(st);
}

// `name` as new copies' folder: answers false when it cannot be. What stands at a name no row names a copy in and
// that cannot be used (a file, a link, a folder of another account's) is moved out of the way first.
Result<bool> try_folder(sql::Connection& conn, const fs::path& data_dir, const std::string& name) {
  const fs::path path = data_dir / name;
  const bool named = named_by_a_row(conn, name);
  auto identity = own_folder(conn, path, name);
  if (!identity && named) return false;
  if (!identity) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
      auto aside = moved_aside::move_aside(data_dir, name);
      if (!aside) return false;
      base::log_line(
          "Auth", "Moved " + name + " aside to " + aside->filename().string() + ": it was no folder to keep files in");
    }
    if (auto forgotten = conn.execute("DELETE FROM kept_folders WHERE name = ?1", name); !forgotten)
      return fail(forgotten.error());
    identity = own_folder(conn, path, name);
    if (!identity) return false;
  }
  // A folder no row names a copy in is the program's from now on; one of an earlier release is proved by its
  // first copy that opens.
  if (!named && recorded(conn, name) != identity) {
    if (auto stored = record(conn, name, *identity); !stored) return fail(stored.error());
  }
  return true;
}

}  // namespace

Look look(sql::Connection& conn, const fs::path& data_dir, const std::string& folder, const std::string& name) {
  const int dir = ::open((data_dir / folder).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return {Seen::Unproved, base::os_error_text(errno, ErrorText::Plain)};
  const base::UniqueFd owned(dir);
  struct stat folder_st {};
  if (::fstat(dir, &folder_st) != 0) return {Seen::Unproved, base::os_error_text(errno, ErrorText::Plain)};
  struct stat st {};
  bool found = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  int error = errno;
  // "No such file" proves the copy gone only when a second look says it too: one that failed for a moment does not.
  if (!found && error == ENOENT) {
    found = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    error = errno;
  }
  if (found && S_ISREG(st.st_mode)) return {Seen::File, {}};
  if (!found && error != ENOENT) return {Seen::Unproved, base::os_error_text(error, ErrorText::Plain)};
  const auto known = recorded(conn, folder);
  if (!known || *known != identity_of(folder_st))
    return {Seen::Unproved, "the kept folder is not the one the program made"};
  return found ? Look{Seen::NotAFile, "its kept copy is not a file"} : Look{Seen::Gone, "its kept copy is gone"};
}

Status proved_ours(sql::Connection& conn, const fs::path& data_dir, const std::string& folder) {
  auto st = folder_stat(data_dir / folder);
  if (!st) return {};
  if (recorded(conn, folder) == identity_of(*st)) return {};
  return record(conn, folder, identity_of(*st));
}

Result<std::string> for_new_copies(sql::Connection& conn, const fs::path& data_dir) {
  std::string name(kFirst);
  for (int n = 1; n <= kMostFolders; ++n) {
    auto fits = try_folder(conn, data_dir, name);
    if (!fits) return fail(fits.error());
    if (*fits) return name;
    // A data folder that takes no new name takes no new kept folder either.
    if (::faccessat(AT_FDCWD, data_dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return fail("no kept folder can be used", base::os_error_text(errno, ErrorText::Plain));
    name = std::string(kFirst) + "." + std::to_string(n);
  }
  return fail("no kept folder can be used", "the program cannot write to " + std::string(kFirst));
}

Status take_back_moved_aside(sql::Connection& conn, const fs::path& data_dir) {
  // A listing that fails part-way proves nothing about the copies it did not reach: the change stops with it, so that
  // no return in it takes a copy it did not find for one that is lost.
  auto top = removal::list_whole(data_dir);
  if (!top) return fail("list the data folder", top.error());
  for (const auto& folder : *top) {
    const std::string& aside = folder.name;
    if (!aside.starts_with(moved_aside_prefix()) || !folder.folder()) continue;
    auto copies = removal::list_whole(data_dir / aside);
    if (!copies) return fail("list " + aside, copies.error());
    for (const auto& copy : *copies) {
      const std::string& name = copy.name;
      if (copy.kind != removal::Kind::File) continue;
      // Only a row whose copy is not where it says takes the moved one.
      auto rows = query_rows(
          conn, "SELECT folder FROM kept_sealed_files WHERE sealed_name = ?1 AND folder != ?2",
          [](const sql::Statement& row) { return row.text(0); }, name, aside);
      if (!rows) return fail(rows.error());
      if (rows->empty() || look(conn, data_dir, rows->front(), name).seen == Seen::File) continue;
      if (auto moved = conn.execute("UPDATE kept_sealed_files SET folder = ?2 WHERE sealed_name = ?1", name, aside);
          !moved)
        return fail(moved.error());
      std::string line = "Kept copy " + name;
      line.append(" found in ").append(aside).append("; its row names that folder now");
      base::log_line("Auth", line);
    }
  }
  return {};
}

void sweep(sql::Connection& conn, const fs::path& data_dir) {
  removal::Pass pass("sweep kept folders");
  // Read first, all of it: the rows, each kept folder's identity and listing. A read that fails removes nothing.
  const auto top = pass.list(data_dir);
  const auto named = pass.read("read kept copies", names_by_folder(conn));
  if (!top || !named) return;
  std::set<std::string> named_anywhere;
  for (const auto& [folder, names] : *named) named_anywhere.insert(names.begin(), names.end());
  const auto named_in = [&](const std::string& folder) {
    auto it = named->find(folder);
    return it == named->end() ? std::set<std::string>{} : it->second;
  };
  struct Swept {
    std::string folder;
    std::vector<std::string> unnamed;  // what no row names in it
    bool goes = false;                 // the folder itself goes once emptied
    bool whole = false;                // the folder goes with all it holds
  };
  std::vector<Swept> swept;
  for (const auto& entry : *top) {
    const bool moved_aside = entry.name.starts_with(moved_aside_prefix());
    if (!moved_aside && !(is_kept_folder_name(entry.name) && entry.folder())) continue;
    // What an earlier release or a start moved aside that is no folder holds no copy.
    if (!entry.folder()) {
      swept.push_back({entry.name, {}, false, true});
      continue;
    }
    const fs::path path = data_dir / entry.name;
    const auto listed = pass.list(path);
    if (!listed) return;
    const auto in_it = named_in(entry.name);
    if (moved_aside) {
      // A copy an earlier release moved aside may be one a row names in "kept" still: the folder goes only when no
      // row names any name it holds, wherever it names it.
      const bool holds_a_copy =
          std::ranges::any_of(*listed, [&](const removal::Entry& copy) { return named_anywhere.contains(copy.name); });
      if (!holds_a_copy && in_it.empty()) swept.push_back({entry.name, {}, false, true});
      continue;
    }
    auto st = folder_stat(path);
    const auto known = pass.read("read kept folder " + entry.name, read_recorded(conn, entry.name));
    if (!known) return;
    if (!st || *known != identity_of(*st)) continue;
    Swept ours{entry.name, {}, entry.name != kFirst && in_it.empty(), false};
    for (const auto& copy : *listed) {
      if (!in_it.contains(copy.name)) ours.unnamed.push_back(copy.name);
    }
    swept.push_back(std::move(ours));
  }
  for (const auto& folder : swept) {
    const fs::path path = data_dir / folder.folder;
    for (const auto& name : folder.unnamed) (void)pass.remove_tree(path / name);
    if (!folder.goes && !folder.whole) continue;
    if (!(folder.whole ? pass.remove_tree(path) : pass.remove(path))) continue;
    if (auto forgotten = conn.execute("DELETE FROM kept_folders WHERE name = ?1", folder.folder); !forgotten)
      base::log_line("Auth", "forget kept folder " + folder.folder + ": " + forgotten.error());
  }
}

}  // namespace ovaro::db::kept::folder
