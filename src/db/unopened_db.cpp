#include "db/unopened_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/confined.h"
#include "base/file.h"
#include "base/log.h"
#include "db/kept/removal.h"

namespace ovaro::db::unopened_db {
namespace {

namespace fs = std::filesystem;
using base::ErrorText;
using base::confined::Folder;
using base::confined::Missing;

// Where a setting aside gathers the files before the folder takes the place of the last one set aside. A
// database in it proves that the setting aside was under way: its companions still in place are its own.
constexpr std::string_view kSettingAside = "ovaro.db.setting-aside";
constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};
constexpr const char* kFiles[] = {"", "-wal", "-shm"};

std::unexpected<std::string> failed(const std::error_code& ec) { return fail("set aside db", ec.message()); }

// Moves the file `from` to `to`: false when there was none.
Result<bool> move_if_present(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory) return false;
  return failed(ec);
}

// With the database in the gathering folder: the companions follow it, each file is made private, and the
// folder takes the place of the one set aside before (its database goes, so that only the last one stays).
Result<fs::path> finish(const fs::path& data_dir, std::string_view name) {
  auto root = Folder::open_root(data_dir, Missing::Fail, ErrorText::Plain);
  if (!root) return fail("set aside db", root.error());
  auto gathered = root->descend(kSettingAside, Missing::Fail, ErrorText::Plain);
  if (!gathered) return fail("set aside db", gathered.error());
  for (const char* suffix : kFiles) {
    const std::string file = std::string(name) + suffix;
    if (*suffix != '\0') {
      auto moved = move_if_present(data_dir / file, gathered->path() / file);
      if (!moved) return fail(moved.error());
    }
    if (auto kept = gathered->keep_private(file, Missing::Fail, ErrorText::Plain); !kept)
      return fail("set aside db", kept.error());
  }
  if (auto synced = gathered->sync(ErrorText::Plain); !synced) return fail("set aside db", synced.error());
  const fs::path folder = data_dir / kSetAside;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    base::log_line("DB", "The database set aside earlier is replaced by this one");
    if (auto gone = kept::removal::Pass("replace the database set aside", "DB").remove_tree(folder); !gone)
      return fail("set aside db", gone.error());
  }
  fs::rename(gathered->path(), folder, ec);
  if (ec) return failed(ec);
  if (auto synced = root->sync(ErrorText::Plain); !synced) return fail("set aside db", synced.error());
  return folder;
}

}  // namespace

bool has_plain_header(const fs::path& file) {
  auto fd = base::open_regular(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return false;
  std::string head(kPlainHeader.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head == kPlainHeader;
}

Result<fs::path> set_aside(const fs::path& data_dir, std::string_view name) {
  auto root = Folder::open_root(data_dir, Missing::Fail, ErrorText::Plain);
  if (!root) return fail("set aside db", root.error());
  auto gathering = root->descend(kSettingAside, Missing::Make, ErrorText::Plain);
  if (!gathering) return fail("set aside db", gathering.error());
  // The database first: until it has moved, nothing else has.
  auto moved = move_if_present(data_dir / name, gathering->path() / name);
  if (!moved) return fail(moved.error());
  if (!*moved) return fail("set aside db", std::make_error_code(std::errc::no_such_file_or_directory).message());
  return finish(data_dir, name);
}

Result<std::optional<fs::path>> finish_set_aside(const fs::path& data_dir, std::string_view name) {
  const fs::path gathering = data_dir / kSettingAside;
  std::error_code ec;
  const auto folder = fs::symlink_status(gathering, ec).type();
  if (folder == fs::file_type::not_found) return std::nullopt;
  if (ec) return failed(ec);
  const auto database = fs::symlink_status(gathering / name, ec).type();
  if (database == fs::file_type::not_found) {
    // Stopped before the database moved: nothing did, and the next setting aside starts again.
    (void)kept::removal::Pass("remove an empty setting aside", "DB").remove(gathering);
    return std::nullopt;
  }
  if (ec) return failed(ec);
  base::log_line("DB", "Finishing the setting aside of a database that a stop cut short");
  return finish(data_dir, name);
}

}  // namespace ovaro::db::unopened_db
