#include "db/user_scope.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/confined.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/kept_legacy.h"
#include "db/kept_store.h"
#include "db/kept_work.h"
#include "db/moved_aside.h"
#include "db/recordings.h"
#include "db/removal.h"
#include "db/room_reserve.h"
#include "db/unsent_work.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
using kept_files::StepHook;
using kept_progress::KeepingProgress;

// Written with a wipe and cleared once the per-user folders are gone: a stop in between leaves the
// previous student's files in the live folders, and whoever starts or signs in next removes them first.
constexpr std::string_view kFilesToRemoveKey = "__per_user_files_to_remove__";
static_assert(cache::is_core_key(kFilesToRemoveKey));

void step(const StepHook& at_step, const std::string& name) {
  if (at_step) at_step(name);
}

Status commit(sql::Transaction& tx, const std::string& name, const StepHook& at_step) {
  step(at_step, "commit " + name);
  if (auto committed = tx.commit(); !committed) return fail("commit " + name, committed.error());
  step(at_step, "committed " + name);
  return {};
}

Status wipe_tables(sql::Connection& conn) {
  for (auto table : kPerUserTables) {
    if (auto wiped = conn.exec("DELETE FROM " + std::string(table)); !wiped)
      return fail("wipe " + std::string(table), wiped.error());
  }
  return {};
}

// After the wipe, in its transaction: what is written until the next sign-in is `owner`'s.
Status mark_signed_out(sql::Connection& conn, std::string_view owner) {
  if (owner.empty()) return {};
  if (auto stamped = cache::write_entry(conn, kCurrentUserKey, owner, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  if (auto marked = cache::write_entry(conn, kSignedOutKey, "1", now_ms()); !marked)
    return fail("stamp current user", marked.error());
  return {};
}

// A sign-in of the student the marker names: their session is open again.
Status mark_signed_in(sql::Connection& conn) {
  if (auto cleared = conn.execute("DELETE FROM data_cache WHERE cache_key = ?1", kSignedOutKey); !cleared)
    return fail("stamp current user", cleared.error());
  return {};
}

Status mark_files_for_removal(sql::Connection& conn) {
  if (auto marked = cache::write_entry(conn, kFilesToRemoveKey, "1", now_ms()); !marked)
    return fail("mark files for removal", marked.error());
  return {};
}

static_assert(kPerUserFolders[0] == attachments::kAttachmentDir && kPerUserFolders[1] == baseline::kPhotoDir &&
              kPerUserFolders[2] == recordings::kChunksDir && kPerUserFolders[3] == recordings::kTestRecordingsDir);

// A folder that cannot be removed (a piece the program may not delete) must not stop the next student: it
// is moved out of every command's reach and an empty one takes its place. The files that could not be set
// aside for their student go back into the new folder, where they stay for that student.
bool put_out_of_reach(const fs::path& data_dir, std::string_view folder, const std::vector<fs::path>& spared) {
  const std::string name(folder);
  auto aside = moved_aside::move_aside(data_dir, folder);
  if (!aside) {
    base::log_line("Auth", "Could not move " + name + " aside: " + aside.error());
    return false;
  }
  for (const auto& place : spared) {
    if (!kept_files::leads_to(folder, place)) continue;
    std::error_code ec;
    fs::create_directories((data_dir / place).parent_path(), ec);
    fs::rename(*aside / place.lexically_relative(folder), data_dir / place, ec);
    if (ec) base::log_line("Auth", "Could not put back " + place.generic_string() + ": " + ec.message());
  }
  base::log_line("Auth", "Moved " + name + " aside to " + aside->filename().string());
  moved_aside::remove_moved_aside(data_dir, spared);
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
  auto attempts = kept_work::attempts_kept(conn);
  if (!attempts) return fail(attempts.error());
  auto spared = kept_files::left_places(conn);
  if (!spared) return fail("keep files", spared.error());
  auto sealed = kept_files::sealed_places(conn);
  if (!sealed) return fail("keep files", sealed.error());
  for (const auto& [owner, attempt] : *attempts) {
    auto late = kept_work::late_files(data_dir, attempt, *sealed, *spared);
    if (!late) return fail("keep files", late.error());
    if (late->empty()) continue;
    auto plan_tx = sql::Transaction::begin(conn);
    if (!plan_tx) return fail("begin keep plan tx", plan_tx.error());
    auto planned = kept_store::plan_keeping(conn, {data_dir, {}}, owner, attempt, *late);
    if (!planned) return fail("keep files", planned.error());
    if (auto committed = commit(*plan_tx, "keep plan tx", at_step); !committed) return committed;
    auto unread = kept_store::seal_files(conn, data_dir, planned->files, at_step);
    if (!unread) return fail(unread.error());
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail("begin keep tx", tx.error());
    if (auto kept = kept_store::finish_keeping(conn, planned->files, *unread); !kept)
      return fail("keep files", kept.error());
    if (auto committed = commit(*tx, "keep tx", at_step); !committed) return committed;
    base::log_line("Auth", "Kept " + std::to_string(late->size()) + " file(s) written after their attempt was kept");
  }
  return {};
}

// After the rows' commit: a failure part-way leaves files without rows, which the next start or sign-in
// takes, never rows whose files are gone. What could not be set aside stays for its student. Every
// folder is tried; one that cannot be removed is moved aside, and one that cannot be moved either keeps
// the mark for the next try. A removal that could not be made durable keeps the mark too, and is an error
// (logged): a sign-in is not to go ahead on it. A file written at a place of a kept attempt since its keeping is
// kept first (keep_late_files); one that comes in between, or a look or a listing that fails and so cannot rule one
// out, stops the removal of its folder, and the next change keeps it. Otherwise only the database's own failures are
// errors.
Status remove_per_user_files(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  if (auto kept = keep_late_files(conn, data_dir, at_step); !kept) return fail("remove per-user files", kept.error());
  auto spared = kept_files::left_places(conn);
  if (!spared) return fail("remove per-user files", spared.error());
  auto sealed = kept_files::sealed_places(conn);
  if (!sealed) return fail("remove per-user files", sealed.error());
  auto attempts = kept_work::attempts_kept(conn);
  if (!attempts) return fail("remove per-user files", attempts.error());
  kept_files::Sparing sparing{std::move(*spared), {}, std::move(*sealed)};
  for (const auto& kept : *attempts) {
    for (auto& place : kept_work::file_places(kept.attempt_id)) sparing.taken.push_back(std::move(place));
  }
  bool all_gone = true;
  for (auto folder : kPerUserFolders) {
    const std::string name(folder);
    step(at_step, "remove " + name);
    if (auto gone = kept_files::remove_sparing(data_dir, folder, sparing); !gone) {
      base::log_line("Auth", "Could not remove " + name + ": " + gone.error());
      // A file the keeping left behind, or a folder whose read failed (which may hold one), is not moved aside: what
      // is moved aside goes with no proof of what the keeping took. The mark stays, and the next change keeps it first.
      if (gone.error().starts_with(kept_files::kLeftBehind) || gone.error().starts_with(kept_files::kNothingRemoved))
        return fail("remove per-user files", gone.error());
      all_gone = put_out_of_reach(data_dir, folder, sparing.spared) && all_gone;
    }
    step(at_step, "removed " + name);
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

// What a stop in the middle left: the kept files of a keeping or a return cut short, the files of a student
// whose wipe committed, still in the live folders, and the plain files an earlier release kept.
Status put_right(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  // Nothing moved aside goes without the places left for their students.
  if (auto spared = kept_files::left_places(conn); spared) moved_aside::remove_moved_aside(data_dir, *spared);
  sweep_cut_writes(conn, data_dir);
  // First the files of a keeping or a return cut short, back where their student's rows are.
  if (auto rolled_back = kept_store::roll_back(conn, data_dir); !rolled_back) return rolled_back;
  auto marked = cache::has_entry(conn, kFilesToRemoveKey);
  if (!marked) return fail("remove per-user files", marked.error());
  if (*marked) {
    if (auto removed = remove_per_user_files(conn, data_dir, at_step); !removed) return removed;
  }
  return kept_legacy::take_in(conn, data_dir);
}

// The unsent work of a student, its files sealed but its rows still live until the transaction that sets
// them aside and empties the tables.
struct Keeping {
  std::vector<std::string> attempts;
  kept_work::FilesToKeep files;
  std::vector<kept_files::Unread> not_read;
};

// A keeping or a return that failed part-way is undone at once: first the log the failed transaction wrote is
// given back to the disk (in the room kept for it), then the student's files go back where their rows say, in
// the room that makes (what cannot be put right now is at the next change or start, which settles it before
// anything else).
template <class T>
Result<T> undone_on_failure(sql::Connection& conn, const fs::path& data_dir, Result<T> done) {
  if (done) return done;
  room_reserve::release(data_dir);
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  (void)kept_store::roll_back(conn, data_dir);
  // The rows the undo settled, written into the database too: a change refused for want of space leaves no
  // less space than there was.
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  room_reserve::keep(data_dir);
  return done;
}

// The attempts `owner` keeps: those with unsent work; after their sign-out, every attempt a row names, since
// each of those rows was written for them after it (a late save, a photo retaken, a proctoring event).
Result<std::vector<std::string>> attempts_to_keep(sql::Connection& conn) {
  auto signed_out = cache::has_entry(conn, kSignedOutKey);
  if (!signed_out) return fail("find unsent work", signed_out.error());
  if (*signed_out) return kept_work::attempts_named(conn);
  auto unsent = unsent_work::unsent_attempt_ids(conn);
  if (!unsent) return fail("find unsent work", unsent.error());
  return unsent;
}

// The attempts `owner` keeps, their files planned in a small transaction of their own and then sealed one by
// one with none open. Nobody to keep them for (no owner) keeps nothing.
Result<Keeping> seal_unsent_work(sql::Connection& conn, const fs::path& data_dir, std::string_view owner,
                                 const StepHook& at_step, const KeepingProgress& progress) {
  Keeping keeping;
  if (owner.empty()) return keeping;
  auto unsent = attempts_to_keep(conn);
  if (!unsent) return fail(unsent.error());
  if (unsent->empty()) return keeping;
  keeping.attempts = std::move(*unsent);
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin keep plan tx", tx.error());
  auto planned = kept_work::plan_files(conn, data_dir, owner, keeping.attempts);
  if (!planned) return fail(planned.error());
  keeping.files = std::move(*planned);
  if (auto committed = commit(*tx, "keep plan tx", at_step); !committed) return fail(committed.error());
  kept_progress::FileCount count(kept_progress::Phase::Keeping, keeping.files.files, progress);
  auto sealed = kept_store::seal_files(conn, data_dir, keeping.files.files, count.counting(at_step));
  if (!sealed) return fail(sealed.error());
  keeping.not_read = std::move(*sealed);
  count.done();
  return keeping;
}

// Inside the wipe's transaction: the unsent work sealed is set aside for `owner`, rows and files.
Status set_aside(sql::Connection& conn, std::string_view owner, const Keeping& keeping) {
  if (keeping.attempts.empty()) return {};
  if (auto kept = kept_work::set_aside(conn, owner, keeping.attempts); !kept) return kept;
  return kept_work::finish_files(conn, owner, keeping.files, keeping.not_read);
}

// The work kept for `owner`, back: its files set returning in a small transaction, written back one by one
// with none open, then the rows back in a transaction of their own.
Result<std::vector<std::string>> bring_back_kept_work(sql::Connection& conn, const fs::path& data_dir,
                                                      std::string_view owner, const StepHook& at_step,
                                                      const KeepingProgress& progress) {
  auto plan_tx = sql::Transaction::begin(conn);
  if (!plan_tx) return fail("begin return tx", plan_tx.error());
  auto files = kept_work::plan_return(conn, data_dir, owner);
  if (!files) return fail(files.error());
  if (auto committed = commit(*plan_tx, "return plan tx", at_step); !committed) return fail(committed.error());
  kept_progress::FileCount count(kept_progress::Phase::Returning, *files, progress);
  auto written = kept_store::open_files(conn, data_dir, *files, count.counting(at_step));
  if (!written) return fail(written.error());
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin return tx", tx.error());
  auto resumed = kept_work::bring_back(conn, data_dir, owner, *written, at_step);
  if (!resumed) return fail(resumed.error());
  if (auto committed = commit(*tx, "return tx", at_step); !committed) return fail(committed.error());
  count.done();
  return resumed;
}

// The work kept for `owner`, back.
Result<std::vector<std::string>> return_kept_work(sql::Connection& conn, const fs::path& data_dir,
                                                  std::string_view owner, const StepHook& at_step,
                                                  const KeepingProgress& progress) {
  auto any = kept_work::any_for(conn, owner);
  if (!any) return fail(any.error());
  if (!*any) return std::vector<std::string>{};
  auto resumed = undone_on_failure(conn, data_dir, bring_back_kept_work(conn, data_dir, owner, at_step, progress));
  if (!resumed) return fail(resumed.error());
  // The sealed copies of files that newer live ones replaced.
  kept_store::sweep(conn, data_dir);
  kept_files::give_back_space(conn);
  if (!resumed->empty())
    base::log_line("Auth", "Brought back " + std::to_string(resumed->size()) + " attempt(s) with unsent work");
  return resumed;
}

// The sign-out: the unsent work sealed, then in one transaction set aside, the tables emptied and the marker
// left naming the student as signed out. Answers the attempts kept.
Result<std::vector<std::string>> wipe_in_one_tx(sql::Connection& conn, const fs::path& data_dir,
                                                std::string_view signed_in, const StepHook& at_step,
                                                const KeepingProgress& progress) {
  // The database's own marker names whose rows these are; the session's student only stands in for it.
  auto marker = cache::read_entry(conn, kCurrentUserKey);
  std::string owner(base::trim_space(signed_in));
  if (marker && *marker) owner = (*marker)->data;
  auto keeping = seal_unsent_work(conn, data_dir, owner, at_step, progress);
  if (!keeping) return fail(keeping.error());
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin wipe tx", tx.error());
  if (auto kept = set_aside(conn, owner, *keeping); !kept) return fail(kept.error());
  if (auto wiped = wipe_tables(conn); !wiped) return fail(wiped.error());
  if (auto marked = mark_signed_out(conn, owner); !marked) return fail(marked.error());
  if (auto marked = mark_files_for_removal(conn); !marked) return fail(marked.error());
  if (auto counted = kept_store::count_change(conn); !counted) return fail("keep files", counted.error());
  if (auto committed = commit(*tx, "wipe tx", at_step); !committed) return fail(committed.error());
  return std::move(keeping->attempts);
}

// The sign-in's change when the database held nobody's or another student's rows (`previous`): that
// student's unsent work sealed, then in one transaction set aside and the tables emptied, and the marker
// names `user`. Answers the attempts kept.
Result<std::vector<std::string>> switch_in_one_tx(sql::Connection& conn, const fs::path& data_dir,
                                                  const std::optional<cache::Entry>& previous, std::string_view user,
                                                  const StepHook& at_step, const KeepingProgress& progress) {
  const bool switched = previous && previous->data != user;
  Keeping keeping;
  if (switched) {
    auto sealed = seal_unsent_work(conn, data_dir, previous->data, at_step, progress);
    if (!sealed) return fail(sealed.error());
    keeping = std::move(*sealed);
  }
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin user-switch tx", tx.error());
  if (switched) {
    if (auto kept = set_aside(conn, previous->data, keeping); !kept) return fail(kept.error());
    if (auto wiped = wipe_tables(conn); !wiped) return fail(wiped.error());
  }
  if (auto stamped = cache::write_entry(conn, kCurrentUserKey, user, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  if (switched) {
    if (auto marked = mark_files_for_removal(conn); !marked) return fail(marked.error());
  }
  if (auto counted = kept_store::count_change(conn); !counted) return fail("keep files", counted.error());
  if (auto committed = commit(*tx, "user-switch tx", at_step); !committed) return fail(committed.error());
  return std::move(keeping.attempts);
}

void log_kept(const std::vector<std::string>& kept) {
  if (!kept.empty())
    base::log_line("Auth", "Kept " + std::to_string(kept.size()) + " attempt(s) with unsent work for their student");
}

// The writer as a change of student holds it: each plan durable before any copy it replaces is removed, each
// change before it answers, and the room for undoing it kept. `begin` names the step an error is told as.
struct ChangeWriter {
  ConnectionGuard conn;
  sql::DurableCommits durable;  // after `conn`, which it turns back as it ends
  sql::Connection& operator*() const { return *conn; }
};

Result<ChangeWriter> writer_for_change(DbState& db, std::string_view begin) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto durable = sql::DurableCommits::on(**conn);
  if (!durable) return fail(std::string(begin), durable.error());
  room_reserve::keep(db.data_dir());
  return ChangeWriter{std::move(*conn), std::move(*durable)};
}

}  // namespace

Status db_wipe_per_user(DbState& db, std::string_view signed_in, const StepHook& at_step,
                        const KeepingProgress& keeping) {
  auto conn = writer_for_change(db, "begin wipe tx");
  if (!conn) return fail(conn.error());
  // A keeping or a return an earlier change left unfinished is settled first: a row still keeping must never
  // outlive the wipe that sets its student's rows aside.
  if (auto settled = kept_store::roll_back(**conn, db.data_dir()); !settled) return settled;
  auto kept =
      undone_on_failure(**conn, db.data_dir(), wipe_in_one_tx(**conn, db.data_dir(), signed_in, at_step, keeping));
  if (!kept) return fail(kept.error());
  kept_store::sweep(**conn, db.data_dir());
  // Logged where it failed; the mark stays for the next start or sign-in.
  (void)remove_per_user_files(**conn, db.data_dir(), at_step);
  log_kept(*kept);
  base::log_line("Auth", "Logout — wiped per-user SQLite data");
  return {};
}

Result<bool> db_switch_user_if_changed(DbState& db, std::string_view account_id, const StepHook& at_step,
                                       const KeepingProgress& keeping) {
  auto user = base::trim_space(account_id);
  if (user.empty()) return false;
  auto conn = writer_for_change(db, "begin user-switch tx");
  if (!conn) return fail(conn.error());
  // Only a missing marker means nobody was signed in before. A marker that cannot be read must not
  // let the next account in on top of another student's data.
  auto marker = cache::read_entry(**conn, kCurrentUserKey);
  if (!marker) return fail("read current user", marker.error());
  if (auto put = put_right(**conn, db.data_dir(), at_step); !put) return fail(put.error());
  const auto& previous = *marker;
  const bool switched = previous && previous->data != user;
  if (!switched) {
    // Rows written while nobody was signed in are this student's: before the very first sign-in on the
    // computer, or after their own sign-out.
    if (auto signed_in = mark_signed_in(**conn); !signed_in) return fail(signed_in.error());
  }
  if (!previous || switched) {
    auto kept = undone_on_failure(**conn, db.data_dir(),
                                  switch_in_one_tx(**conn, db.data_dir(), previous, user, at_step, keeping));
    if (!kept) return fail(kept.error());
    kept_store::sweep(**conn, db.data_dir());
    if (switched) {
      // The other student's files go before this student's come back into the same folders.
      if (auto removed = remove_per_user_files(**conn, db.data_dir(), at_step); !removed) return fail(removed.error());
      log_kept(*kept);
      base::log_line("Auth", "Account switch detected — wiped per-user SQLite data (was " +
                                 base::quoted_some(previous->data) + ", now " + std::string(user) + ")");
    }
  }
  auto resumed = return_kept_work(**conn, db.data_dir(), user, at_step, keeping);
  if (!resumed) return fail(resumed.error());
  return switched;
}

Status recover_after_stop(DbState& db, const StepHook& at_step, NobodySignedIn nobody) {
  std::optional<std::string> still_signed_in;
  {
    auto conn = writer_for_change(db, "put right kept files");
    if (!conn) return fail(conn.error());
    // A return cut short is not finished here: with nobody signed in, the work stays sealed until its student
    // signs in (a start with a student signed in settles their data through their sign-in's switch instead).
    if (auto put = put_right(**conn, db.data_dir(), at_step); !put) return put;
    auto marker = cache::read_entry(**conn, kCurrentUserKey);
    if (!marker) return fail("read current user", marker.error());
    auto signed_out = cache::has_entry(**conn, kSignedOutKey);
    if (!signed_out) return fail("read current user", signed_out.error());
    // A keychain that could not be read may still hold their session: their data waits as it is.
    if (*marker && !*signed_out && nobody == NobodySignedIn::Known) still_signed_in = (*marker)->data;
  }
  if (!still_signed_in) return {};
  // The database names a student as signed in whom no session holds: a sign-in whose return finished in the
  // database but stopped before the keychain took the session, or a session the keychain lost. Nothing of
  // theirs stays plain while nobody is signed in: their work is kept for them as their sign-out keeps it, and
  // comes back at their next sign-in.
  base::log_line("Auth", "Nobody is signed in: the data of the student the database names is kept for them");
  return db_wipe_per_user(db, *still_signed_in, at_step, {});
}

Result<bool> student_signed_in(sql::Connection& conn) {
  auto marker = cache::has_entry(conn, kCurrentUserKey);
  if (!marker) return fail("read current user", marker.error());
  auto signed_out = cache::has_entry(conn, kSignedOutKey);
  if (!signed_out) return fail("read current user", signed_out.error());
  return *marker && !*signed_out;
}

}  // namespace ovaro::db::user_scope
