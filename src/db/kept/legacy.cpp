#include "db/kept/legacy.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/ids.h"
#include "db/kept/files.h"
#include "db/kept/store.h"
#include "db/kept/work.h"
#include "db/recordings.h"
#include "db/statements.h"
#include "db/user_scope.h"

namespace ovaro::db::kept::legacy {
namespace {

namespace fs = std::filesystem;

void log(const std::string& line) { base::log_line("Auth", line); }

struct Found {
  std::string attempt_id;
  fs::path place;
};

// The attempts' places as the earlier releases laid them out below the folder: a folder of attachments
// and one of pieces per attempt, and "<attempt>.jpg" for the set-up photo. Only real folders are looked
// into.
std::vector<Found> places_below(const fs::path& folder) {
  std::vector<Found> found;
  for (std::string_view top : {attachments::kAttachmentDir, recordings::kChunksDir, baseline::kPhotoDir}) {
    std::error_code ec;
    if (fs::symlink_status(folder / top, ec).type() != fs::file_type::directory) continue;
    for (auto it = fs::directory_iterator(folder / top, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::string attempt = name;
      if (top == baseline::kPhotoDir) {
        if (!name.ends_with(".jpg")) continue;
        attempt = name.substr(0, name.size() - 4);
      }
      if (validate_path_id("attemptId", attempt)) found.push_back({attempt, fs::path(top) / name});
    }
  }
  return found;
}

// The student whose work the attempt is: the first to have kept rows of it, else the current student.
Result<std::optional<std::string>> owner_of(sql::Connection& conn, const std::string& attempt_id,
                                            const std::optional<std::string>& current) {
  auto keepers = query_rows(
      conn, "SELECT owner_id FROM kept_work WHERE attempt_id = ?1 ORDER BY id LIMIT 1",
      [](const sql::Statement& row) { return row.text(0); }, attempt_id);
  if (!keepers) return fail(keepers.error());
  if (!keepers->empty()) return std::optional(keepers->front());
  return current;
}

// The rows saying keeping for each file below the folder, under its student, in a transaction of their own.
Result<store::Planned> plan(sql::Connection& conn, const files::Source& source) {
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto marker = cache::read_entry(conn, user_scope::kCurrentUserKey);
  if (!marker) return fail(marker.error());
  const auto current = *marker ? std::optional((*marker)->data) : std::nullopt;
  store::Planned planned;
  for (const auto& [attempt_id, place] : places_below(source.data_dir / source.below)) {
    auto owner = owner_of(conn, attempt_id, current);
    if (!owner) return fail(owner.error());
    if (!*owner) {
      log("take in " + place.generic_string() + ": no student's work names it; dropped");
      continue;
    }
    auto files = store::plan_keeping(conn, source, **owner, attempt_id, {place});
    if (!files) return fail(files.error());
    std::ranges::move(files->files, std::back_inserter(planned.files));
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return planned;
}

// Answers what could not be read but for links, below the data directory: it stays where it is, to be
// taken in at a later start. A stop part-way is rolled back by the kept files' journal, the plain files
// where they were.
Result<std::vector<fs::path>> take_in_files(sql::Connection& conn, const fs::path& data_dir) {
  const files::Source source{data_dir, work::kKeptFolder};
  auto planned = plan(conn, source);
  if (!planned) return fail(planned.error());
  auto sealed = store::seal_files(conn, data_dir, planned->files, {}, store::Unsealable::Leave);
  if (!sealed) return fail(sealed.error());
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  if (auto kept = store::finish_keeping(conn, planned->files, *sealed); !kept) return fail(kept.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  std::vector<fs::path> unread_places;
  for (const auto& [file, cause] : *sealed) {
    // A link is nobody's work: it goes with the folder.
    std::error_code ec;
    const bool link = fs::is_symlink(fs::symlink_status(data_dir / source.below / file, ec));
    log("take in " + file.generic_string() + ": " + cause + (link ? "; dropped" : "; left where it is"));
    if (!link) unread_places.push_back(source.below / file);
  }
  return unread_places;
}

}  // namespace

Status take_in(sql::Connection& conn, const fs::path& data_dir) {
  const fs::path folder = data_dir / work::kKeptFolder;
  std::error_code ec;
  const auto kind = fs::symlink_status(folder, ec).type();
  if (kind == fs::file_type::not_found) return {};
  std::vector<fs::path> unread;
  if (kind == fs::file_type::directory) {
    auto taken = take_in_files(conn, data_dir);
    if (!taken) (void)store::roll_back(conn, data_dir);
    if (!taken) return fail("take in kept folder", taken.error());
    unread = std::move(*taken);
  }
  // A link at the top is taken away without being followed, as are those below.
  if (auto removed = files::remove_sparing(data_dir, work::kKeptFolder, {unread, {}, {}}); !removed)
    log("Could not remove " + std::string(work::kKeptFolder) + ": " + removed.error());
  if (kind == fs::file_type::directory) log("Took the files an earlier release kept into the database");
  return {};
}

}  // namespace ovaro::db::kept::legacy
