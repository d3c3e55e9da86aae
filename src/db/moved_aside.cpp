#include "db/moved_aside.h"

#include <string>
#include <system_error>

#include "db/handle.h"

namespace ovaro::db::moved_aside {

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

void remove_moved_aside(const fs::path& data_dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(data_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A kept folder an earlier release moved aside holds copies rows may name: the kept folders' sweep removes it
    // once none does (db/kept_folder.h).
    if (!name.starts_with(kPrefix) || name.starts_with(std::string(kPrefix) + "kept.")) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace ovaro::db::moved_aside
