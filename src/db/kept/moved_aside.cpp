#include "db/kept/moved_aside.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/log.h"
#include "db/handle.h"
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

void remove_moved_aside(const fs::path& data_dir, const std::vector<fs::path>& spared) {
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
    const std::string_view rest = std::string_view(name).substr(kPrefix.size());
    const fs::path folder(rest.substr(0, rest.rfind('.')));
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
