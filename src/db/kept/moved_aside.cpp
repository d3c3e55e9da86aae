#include "db/kept/moved_aside.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/log.h"
#include "db/handle.h"
#include "db/kept/files.h"
#include "db/kept/removal.h"

namespace ovaro::db::kept::moved_aside {

namespace fs = std::filesystem;

Result<fs::path> move_aside(const fs::path& data_dir, std::string_view folder) {
  std::error_code ec;
  // The time keeps the names of two moves apart; a name taken already (a clock set back) takes the next.
  for (auto n = now_ms();; ++n) {
    const fs::path aside = data_dir / (std::string(kPrefix) + std::string(folder) + "." + std::to_string(n));
    const auto taken = fs::symlink_status(aside, ec).type();
    if (taken != fs::file_type::not_found && taken != fs::file_type::none) continue;
    fs::rename(data_dir / folder, aside, ec);
    if (ec) return fail(ec.message());
    // The folder the next student's files are written to; a folder missing here is made when it is written.
    fs::create_directory(data_dir / folder, ec);
    return aside;
  }
}

namespace {

// The folder "moved_aside.<folder>.<n>" was moved aside from: <folder>.
fs::path moved_from(std::string_view name) {
  const std::string_view rest = name.substr(kPrefix.size());
  return fs::path(rest.substr(0, rest.rfind('.')));
}

// Each spared place still in the folder moved aside as `name` goes back to its place, where nothing is yet: what a
// failed put-back left there is the only copy of a row that is not settled, and its student's commands read it only
// at its place. What cannot go back now stays, for the next start or change.
void put_back_spared(const fs::path& data_dir, const std::string& name, const std::vector<fs::path>& spared) {
  const fs::path folder = moved_from(name);
  for (const auto& place : spared) {
    if (!files::leads_to(folder, place)) continue;
    const fs::path from = data_dir / name / place.lexically_relative(folder);
    std::error_code ec;
    if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) continue;
    fs::create_directories((data_dir / place).parent_path(), ec);
    if (!ec && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (data_dir / place).c_str(), RENAME_NOREPLACE) != 0)
      ec.assign(errno, std::generic_category());
    if (ec) base::log_line("Auth", "Could not put back " + place.generic_string() + ": " + ec.message());
  }
}

}  // namespace

void remove_moved_aside(const fs::path& data_dir, const std::vector<fs::path>& spared) {
  if (auto top = removal::list_whole(data_dir); top) {
    for (const auto& entry : *top) {
      if (entry.folder() && entry.name.starts_with(kPrefix) && !entry.name.starts_with(std::string(kPrefix) + "kept."))
        put_back_spared(data_dir, entry.name, spared);
    }
  }
  removal::Pass pass("remove what was moved aside");
  const auto top = pass.list(data_dir);
  if (!top) return;
  std::vector<std::string> unneeded;
  for (const auto& entry : *top) {
    const std::string& name = entry.name;
    // A kept folder an earlier release moved aside holds copies rows may name: the kept folders' sweep removes it
    // once none does (db/kept/folder.h).
    if (!name.starts_with(kPrefix) || name.starts_with(std::string(kPrefix) + "kept.")) continue;
    if (!entry.folder()) {
      unneeded.push_back(name);
      continue;
    }
    // "moved_aside.<folder>.<n>": a spared place of <folder> still in it (its putting back failed) is the only copy
    // of a row that is not settled, and keeps it.
    const fs::path folder = moved_from(name);
    const auto below = pass.read("list " + name, removal::walk_whole(data_dir / name));
    if (!below) return;
    const bool holds_spared = std::ranges::any_of(*below, [&](const removal::Entry& found) {
      return std::ranges::find(spared, folder / found.name) != spared.end();
    });
    if (holds_spared) {
      base::log_line("Auth", "Kept " + name + ": it holds a file left for its student");
      continue;
    }
    unneeded.push_back(name);
  }
  for (const auto& name : unneeded) (void)pass.remove_tree(data_dir / name);
}

}  // namespace ovaro::db::kept::moved_aside
