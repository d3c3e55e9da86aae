#include "db/kept/per_user_folders.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/confined.h"
#include "base/log.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/handle.h"
#include "db/kept/legacy.h"
#include "db/kept/moved_aside.h"
#include "db/kept/removal.h"
#include "db/kept/store.h"
#include "db/kept/work.h"
#include "db/recordings.h"

namespace ovaro::db::kept::per_user_folders {
namespace {

namespace fs = std::filesystem;
using files::StepHook;

static_assert(kPerUserFolders[0] == attachments::kAttachmentDir && kPerUserFolders[1] == baseline::kPhotoDir &&
              kPerUserFolders[2] == recordings::kChunksDir && kPerUserFolders[3] == recordings::kTestRecordingsDir);

// What a removal of the per-user folders leaves, as the rows say: the places left for their students, the places of
// the attempts kept for them, and the places whose files are kept sealed. Errors: the engine's text.
Result<files::Sparing> what_stays(sql::Connection& conn) {
  auto spared = files::left_places(conn);
  if (!spared) return fail(spared.error());
  auto sealed = files::sealed_places(conn);
  if (!sealed) return fail(sealed.error());
  auto attempts = work::attempts_kept(conn);
  if (!attempts) return fail(attempts.error());
  files::Sparing sparing{std::move(*spared), {}, std::move(*sealed)};
  for (const auto& kept : *attempts) {
    for (auto& place : work::file_places(kept.attempt_id)) sparing.taken.push_back(std::move(place));
  }
  return sparing;
}

// A folder that cannot be removed (a piece the program may not delete) must not stop the next student: it
// is moved out of every command's reach and an empty one takes its place. The files that could not be set
// aside for their student go back into the new folder, where they stay for that student.
bool put_out_of_reach(const fs::path& data_dir, std::string_view folder, const files::Sparing& sparing) {
  const std::string name(folder);
  auto aside = moved_aside::move_aside(data_dir, folder);
  if (!aside) {
    base::log_line("Auth", "Could not move " + name + " aside: " + aside.error());
    return false;
  }
  base::log_line("Auth", "Moved " + name + " aside to " + aside->filename().string());
  // The spared files go back into the new folder, and what was moved aside goes where nothing in it is needed.
  moved_aside::remove_moved_aside(data_dir, sparing);
  return true;
}

// The removal of the per-user folders made to hold through a power cut, before the mark that asks for it goes:
// a file system may write the mark's commit before the removal, and after a cut the folders would be back in
// plain bytes with nothing left to remove them. The data folder held the folders' names (and those of what was
// moved aside); each folder still on the way to a spared file held its removed neighbours' names.
Status sync_removals(const fs::path& data_dir, const std::vector<fs::path>& spared) {
  auto root = base::confined::Folder::open_root(data_dir, base::confined::Missing::Fail, base::ErrorText::Plain);
  if (!root) return fail(root.error());
  if (auto synced = root->sync(base::ErrorText::Plain); !synced) return synced;
  std::set<fs::path> kept_folders;
  for (const auto& place : spared) {
    for (auto folder = place.parent_path(); !folder.empty(); folder = folder.parent_path()) kept_folders.insert(folder);
  }
  for (const auto& folder : kept_folders) {
    std::error_code ec;
    if (fs::symlink_status(data_dir / folder, ec).type() != fs::file_type::directory) continue;
    auto below = root->descend(folder, base::confined::Missing::Fail, base::ErrorText::Plain);
    if (!below) return fail(below.error());
    if (auto synced = below->sync(base::ErrorText::Plain); !synced) return synced;
  }
  return {};
}

// The files at the places of the attempts kept for their students that the keeping neither sealed nor left (a
// piece the recorder wrote after the keeping looked), taken into the keeping of the attempt's student as the keeping
// takes any: sealed, or moved into the kept folder as they are. A failure part-way leaves rows keeping, which the next
// change or start settles before anything else. Errors: what stops the keeping.
Status keep_late_files(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  auto attempts = work::attempts_kept(conn);
  if (!attempts) return fail(attempts.error());
  auto spared = files::left_places(conn);
  if (!spared) return fail("keep files", spared.error());
  auto sealed = files::sealed_places(conn);
  if (!sealed) return fail("keep files", sealed.error());
  for (const auto& [owner, attempt] : *attempts) {
    auto late = work::late_files(data_dir, attempt, *sealed, *spared);
    if (!late) return fail("keep files", late.error());
    if (late->empty()) continue;
    auto plan_tx = sql::Transaction::begin(conn);
    if (!plan_tx) return fail("begin keep plan tx", plan_tx.error());
    auto planned = store::plan_keeping(conn, {data_dir, {}}, owner, attempt, *late);
    if (!planned) return fail("keep files", planned.error());
    if (auto committed = files::commit_told(*plan_tx, "keep plan tx", at_step); !committed) return committed;
    auto unread = store::seal_files(conn, data_dir, planned->files, at_step);
    if (!unread) return fail(unread.error());
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail("begin keep tx", tx.error());
    if (auto kept = store::finish_keeping(conn, planned->files, *unread); !kept)
      return fail("keep files", kept.error());
    if (auto committed = files::commit_told(*tx, "keep tx", at_step); !committed) return committed;
    base::log_line("Auth", "Kept " + std::to_string(late->size()) + " file(s) written after their attempt was kept");
  }
  return {};
}

// The new files of writes a stop cut half-way (a file brought back to its place, a piece, a photo), in the data
// folder and the per-user folders at any depth: plain bytes nothing reads, which would otherwise stay for good.
// The kept folder's are swept with the copies no row names. A file a row names is stored, whatever its name: an
// attachment saved before such names were refused may have one. Nothing is swept when the rows cannot be read.
void sweep_cut_writes(sql::Connection& conn, const fs::path& data_dir) {
  removal::Pass pass("sweep cut writes");
  const auto named = pass.read("read stored files", attachments::file_paths(conn));
  const auto top = pass.list(data_dir);
  if (!named || !top) return;
  const std::set<fs::path> stored(named->begin(), named->end());
  std::vector<fs::path> cut;
  const auto take = [&](const fs::path& relative, const removal::Entry& entry) {
    const fs::path path = data_dir / relative;
    if (entry.kind == removal::Kind::File && base::confined::Folder::is_cut_write(path.filename().native()) &&
        !stored.contains(path))
      cut.push_back(path);
  };
  for (const auto& entry : *top) {
    take(entry.name, entry);
    if (!entry.folder() || std::ranges::find(kPerUserFolders, entry.name) == std::end(kPerUserFolders)) continue;
    const auto below = pass.read("list " + entry.name, removal::walk_whole(data_dir / entry.name));
    if (!below) return;
    for (const auto& found : *below) take(fs::path(entry.name) / found.name, found);
  }
  for (const auto& path : cut) (void)pass.remove(path);
}

}  // namespace

Status mark_for_removal(sql::Connection& conn) {
  if (auto marked = cache::write_entry(conn, kFilesToRemoveKey, "1", now_ms()); !marked)
    return fail("mark files for removal", marked.error());
  return {};
}

Status remove(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  if (auto kept = keep_late_files(conn, data_dir, at_step); !kept) return fail("remove per-user files", kept.error());
  auto stays = what_stays(conn);
  if (!stays) return fail("remove per-user files", stays.error());
  const files::Sparing& sparing = *stays;
  bool all_gone = true;
  for (auto folder : kPerUserFolders) {
    const std::string name(folder);
    files::tell(at_step, "remove " + name);
    if (auto gone = files::remove_sparing(data_dir, folder, sparing); !gone) {
      base::log_line("Auth", "Could not remove " + name + ": " + gone.error());
      // A file the keeping left behind, or a folder whose read failed (which may hold one), is not moved aside: what
      // is moved aside goes with no proof of what the keeping took. The mark stays, and the next change keeps it first.
      if (gone.error().starts_with(files::kLeftBehind) || gone.error().starts_with(files::kNothingRemoved))
        return fail("remove per-user files", gone.error());
      all_gone = put_out_of_reach(data_dir, folder, sparing) && all_gone;
    }
    files::tell(at_step, "removed " + name);
  }
  if (!all_gone) return {};
  if (auto synced = sync_removals(data_dir, sparing.spared); !synced) {
    base::log_line("Auth", "Could not make the removal of the per-user folders hold: " + synced.error());
    return fail("remove per-user files", synced.error());
  }
  if (auto cleared = conn.execute("DELETE FROM data_cache WHERE cache_key = ?1", kFilesToRemoveKey); !cleared)
    return fail("remove per-user files", cleared.error());
  return {};
}

Status put_right(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  // Nothing moved aside goes while it holds what its students need at their places.
  if (auto stays = what_stays(conn); stays) moved_aside::remove_moved_aside(data_dir, *stays);
  sweep_cut_writes(conn, data_dir);
  // First the files of a keeping or a return cut short, back where their student's rows are.
  if (auto rolled_back = store::roll_back(conn, data_dir); !rolled_back) return rolled_back;
  auto marked = cache::has_entry(conn, kFilesToRemoveKey);
  if (!marked) return fail("remove per-user files", marked.error());
  if (*marked) {
    if (auto removed = remove(conn, data_dir, at_step); !removed) return removed;
  }
  return legacy::take_in(conn, data_dir);
}

}  // namespace ovaro::db::kept::per_user_folders
