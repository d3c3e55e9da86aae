#include "db/kept/moved_aside.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/confined.h"
#include "base/file.h"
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

// Whether what lies at `place` (as rows name it) in a folder moved aside is needed where its rows look for it, and how:
// a place left for its student is the only copy of a row not settled, and goes back whole; a file at a place of an
// attempt kept for its student that is not sealed was moved aside before the keeping saw it (a folder mounted over it
// hid it), and goes back to be kept for its student. Both are needed below a place left.
enum class Need { None, Whole, Kept, Within };
Need need_of(const files::Sparing& sparing, const fs::path& place, const removal::Entry& entry) {
  const auto below = [&](const std::vector<fs::path>& places) {
    return std::ranges::any_of(places, [&](const fs::path& at) { return files::leads_to(at, place); });
  };
  if (std::ranges::find(sparing.spared, place) != sparing.spared.end()) return Need::Whole;
  if (entry.kind != removal::Kind::File) return Need::None;
  if (below(sparing.spared)) return Need::Within;
  if (below(sparing.taken) && std::ranges::find(sparing.sealed, place) == sparing.sealed.end()) return Need::Kept;
  return Need::None;
}

// What the folder moved aside as `name` holds that is needed at its place goes back there, where nothing is yet; what
// cannot go back now stays, for the next start or change.
void put_back(const fs::path& data_dir, const std::string& name, const files::Sparing& sparing) {
  const fs::path folder = moved_from(name);
  // A walk that fails puts nothing back; the removal's own walk fails as well, and removes nothing.
  auto below = removal::walk_whole(data_dir / name);
  if (!below) return;
  for (const auto& entry : *below) {
    const fs::path place = folder / entry.name;
    const Need need = need_of(sparing, place, entry);
    if (need != Need::Whole && need != Need::Kept) continue;
    auto made = base::confined::Folder::make(data_dir, place.parent_path(), base::ErrorText::Plain);
    std::string cause = made ? "" : made.error();
    if (made && ::renameat2(AT_FDCWD, (data_dir / name / entry.name).c_str(), AT_FDCWD, (data_dir / place).c_str(),
                            RENAME_NOREPLACE) != 0)
      cause = base::os_error_text(errno, base::ErrorText::Plain);
    if (!cause.empty()) base::log_line("Auth", "Could not put back " + place.generic_string() + ": " + cause);
  }
}

}  // namespace

void remove_moved_aside(const fs::path& data_dir, const files::Sparing& sparing) {
  if (auto top = removal::list_whole(data_dir); top) {
    for (const auto& entry : *top) {
      if (entry.folder() && entry.name.starts_with(kPrefix) && !entry.name.starts_with(std::string(kPrefix) + "kept."))
        put_back(data_dir, entry.name, sparing);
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
    // "moved_aside.<folder>.<n>": what is needed at a place of <folder> still in it (its putting back failed) keeps it.
    const fs::path folder = moved_from(name);
    const auto below = pass.read("list " + name, removal::walk_whole(data_dir / name));
    if (!below) return;
    const bool holds_spared = std::ranges::any_of(*below, [&](const removal::Entry& found) {
      return need_of(sparing, folder / found.name, found) != Need::None;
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
