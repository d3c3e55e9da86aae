#include "db/recording_orphans.h"

#include <set>
#include <system_error>

#include "base/log.h"
#include "db/kept/files.h"
#include "db/kept/removal.h"
#include "db/recordings.h"
#include "db/sqlite.h"

namespace ovaro::db::recordings {
namespace fs = std::filesystem;

namespace {

// Rows and files are compared by their resolved spelling, so that a data directory given with a
// relative path or a trailing separator cannot make a registered file look unregistered.
std::string resolved(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return (ec ? path : canonical).string();
}

}  // namespace

Result<std::int64_t> remove_unregistered_chunk_files(DbState& db) {
  const fs::path root = db.data_dir() / kChunksDir;
  std::error_code ec;
  if (fs::is_symlink(root, ec) || !fs::is_directory(root, ec)) return 0;

  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto named = (*conn)->prepare(
      "SELECT file_path FROM video_chunks WHERE file_path IS NOT NULL UNION "
      "SELECT file_path FROM audio_chunks WHERE file_path IS NOT NULL");
  if (!named) return fail(named.error());
  // Without the full list of rows no file can be known to be unregistered: a failed step stops here.
  std::set<std::string> registered;
  for (;;) {
    auto row = named->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto path = named->text(0)) registered.insert(resolved(*path));
  }

  // A file that could not be set aside with its student's kept work stays for that student: its rows are
  // kept, not gone.
  auto left = kept::files::left_places(**conn);
  if (!left) return fail(left.error());
  for (const auto& place : *left) registered.insert(resolved(db.data_dir() / place));

  kept::removal::Pass pass("remove unregistered chunk files", "Recording");
  auto below = pass.read("chunk folder", kept::removal::walk_whole(root));
  if (!below) return fail(*pass.cause());
  std::int64_t removed = 0;
  for (const auto& entry : *below) {
    const fs::path path = root / entry.name;
    if (entry.kind != kept::removal::Kind::File || registered.contains(resolved(path))) continue;
    if (pass.remove(path)) ++removed;
  }
  if (removed > 0)
    base::log_line("Recording", "Removed " + std::to_string(removed) + " chunk file(s) that no chunk row names");
  return removed;
}

}  // namespace ovaro::db::recordings
