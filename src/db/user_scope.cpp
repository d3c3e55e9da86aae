#include "db/user_scope.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/kept_legacy.h"
#include "db/kept_work.h"
#include "db/moved_aside.h"
#include "db/recordings.h"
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
  moved_aside::remove_moved_aside(data_dir);
  return true;
}

// After the rows' commit: a failure part-way leaves files without rows, which the next start or sign-in
// takes, never rows whose files are gone. What could not be set aside stays for its student. Every
// folder is tried; one that cannot be removed is moved aside, and one that cannot be moved either keeps
// the mark for the next try. Only the database's own failures are errors.
Status remove_per_user_files(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  auto spared = kept_files::left_places(conn);
  if (!spared) return fail("remove per-user files", spared.error());
  bool all_gone = true;
  for (auto folder : kPerUserFolders) {
    const std::string name(folder);
    step(at_step, "remove " + name);
    if (auto gone = kept_files::remove_sparing(data_dir, folder, *spared); !gone) {
      base::log_line("Auth", "Could not remove " + name + ": " + gone.error());
      all_gone = put_out_of_reach(data_dir, folder, *spared) && all_gone;
    }
    step(at_step, "removed " + name);
  }
  if (!all_gone) return {};
  if (auto cleared = conn.execute("DELETE FROM data_cache WHERE cache_key = ?1", kFilesToRemoveKey); !cleared)
    return fail("remove per-user files", cleared.error());
  return {};
}

// What a stop in the middle left: the files of a student whose wipe committed, still in the live folders,
// and the plain files an earlier release kept.
Status put_right(sql::Connection& conn, const fs::path& data_dir, const StepHook& at_step) {
  moved_aside::remove_moved_aside(data_dir);
  auto marked = cache::has_entry(conn, kFilesToRemoveKey);
  if (!marked) return fail("remove per-user files", marked.error());
  if (*marked) {
    if (auto removed = remove_per_user_files(conn, data_dir, at_step); !removed) return removed;
  }
  return kept_legacy::take_in(conn, data_dir);
}

// Inside the wipe's transaction: the attempts of `owner` with unsent work are set aside for them, rows
// and files. Nobody to keep them for (no owner) keeps nothing.
Result<std::vector<std::string>> keep_unsent_work(sql::Connection& conn, const fs::path& data_dir,
                                                  std::string_view owner, const StepHook& at_step,
                                                  const KeepingProgress& keeping) {
  if (owner.empty()) return std::vector<std::string>{};
  auto unsent = unsent_work::unsent_attempt_ids(conn);
  if (!unsent) return fail("find unsent work", unsent.error());
  if (auto kept = kept_work::set_aside(conn, owner, *unsent); !kept) return fail(kept.error());
  kept_progress::KeepingCount count(data_dir, *unsent, keeping);
  if (auto kept = kept_work::set_aside_files(conn, data_dir, owner, *unsent, count.counting(at_step)); !kept)
    return fail(kept.error());
  count.done();
  return unsent;
}

// The work kept for `owner`, back in a transaction of its own.
Result<std::vector<std::string>> return_kept_work(sql::Connection& conn, const fs::path& data_dir,
                                                  std::string_view owner, const StepHook& at_step) {
  auto any = kept_work::any_for(conn, owner);
  if (!any) return fail(any.error());
  if (!*any) return std::vector<std::string>{};
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin return tx", tx.error());
  auto resumed = kept_work::bring_back(conn, data_dir, owner, at_step);
  if (!resumed) return fail(resumed.error());
  if (auto committed = commit(*tx, "return tx", at_step); !committed) return fail(committed.error());
  kept_files::give_back_space(conn);
  if (!resumed->empty())
    base::log_line("Auth", "Brought back " + std::to_string(resumed->size()) + " attempt(s) with unsent work");
  return resumed;
}

// A change of student that failed rolled back, but what it wrote went through the log first: setting a long
// exam aside writes as much as its pieces hold. The log is given back to the disk, so that a change refused
// for want of space leaves no less space than there was.
Result<std::vector<std::string>> giving_back_log(sql::Connection& conn, Result<std::vector<std::string>> changed) {
  if (!changed) (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return changed;
}

// The sign-out's transaction: the unsent work set aside, the tables emptied, the marker left naming the
// student as signed out. Answers the attempts kept.
Result<std::vector<std::string>> wipe_in_one_tx(sql::Connection& conn, const fs::path& data_dir,
                                                std::string_view signed_in, const StepHook& at_step,
                                                const KeepingProgress& keeping) {
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin wipe tx", tx.error());
  // The database's own marker names whose rows these are; the session's student only stands in for it.
  auto marker = cache::read_entry(conn, kCurrentUserKey);
  std::string owner(base::trim_space(signed_in));
  if (marker && *marker) owner = (*marker)->data;
  auto kept = keep_unsent_work(conn, data_dir, owner, at_step, keeping);
  if (!kept) return fail(kept.error());
  if (auto wiped = wipe_tables(conn); !wiped) return fail(wiped.error());
  if (auto marked = mark_signed_out(conn, owner); !marked) return fail(marked.error());
  if (auto marked = mark_files_for_removal(conn); !marked) return fail(marked.error());
  if (auto committed = commit(*tx, "wipe tx", at_step); !committed) return fail(committed.error());
  return kept;
}

// The sign-in's transaction when the database held nobody's or another student's rows (`previous`): that
// student's unsent work set aside and the tables emptied, then the marker names `user`. Answers the
// attempts kept.
Result<std::vector<std::string>> switch_in_one_tx(sql::Connection& conn, const fs::path& data_dir,
                                                  const std::optional<cache::Entry>& previous, std::string_view user,
                                                  const StepHook& at_step, const KeepingProgress& keeping) {
  const bool switched = previous && previous->data != user;
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin user-switch tx", tx.error());
  std::vector<std::string> kept;
  if (switched) {
    auto unsent = keep_unsent_work(conn, data_dir, previous->data, at_step, keeping);
    if (!unsent) return fail(unsent.error());
    kept = std::move(*unsent);
    if (auto wiped = wipe_tables(conn); !wiped) return fail(wiped.error());
  }
  if (auto stamped = cache::write_entry(conn, kCurrentUserKey, user, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  if (switched) {
    if (auto marked = mark_files_for_removal(conn); !marked) return fail(marked.error());
  }
  if (auto committed = commit(*tx, "user-switch tx", at_step); !committed) return fail(committed.error());
  return kept;
}

void log_kept(const std::vector<std::string>& kept) {
  if (!kept.empty())
    base::log_line("Auth", "Kept " + std::to_string(kept.size()) + " attempt(s) with unsent work for their student");
}

}  // namespace

Status db_wipe_per_user(DbState& db, std::string_view signed_in, const StepHook& at_step,
                        const KeepingProgress& keeping) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto kept = giving_back_log(**conn, wipe_in_one_tx(**conn, db.data_dir(), signed_in, at_step, keeping));
  if (!kept) return fail(kept.error());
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
  auto conn = db.writer();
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
    auto kept = giving_back_log(**conn, switch_in_one_tx(**conn, db.data_dir(), previous, user, at_step, keeping));
    if (!kept) return fail(kept.error());
    if (switched) {
      // The other student's files go before this student's come back into the same folders.
      if (auto removed = remove_per_user_files(**conn, db.data_dir(), at_step); !removed) return fail(removed.error());
      log_kept(*kept);
      base::log_line("Auth", "Account switch detected — wiped per-user SQLite data (was " +
                                 base::quoted_some(previous->data) + ", now " + std::string(user) + ")");
    }
  }
  auto resumed = return_kept_work(**conn, db.data_dir(), user, at_step);
  if (!resumed) return fail(resumed.error());
  return switched;
}

Status recover_after_stop(DbState& db, const StepHook& at_step) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto marker = cache::read_entry(**conn, kCurrentUserKey);
  if (!marker) return fail("read current user", marker.error());
  if (auto put = put_right(**conn, db.data_dir(), at_step); !put) return put;
  if (!*marker) return {};
  // A student who signed out gets their kept work back at their own sign-in, not at a start.
  auto signed_out = cache::has_entry(**conn, kSignedOutKey);
  if (!signed_out) return fail("read current user", signed_out.error());
  if (*signed_out) return {};
  auto resumed = return_kept_work(**conn, db.data_dir(), (*marker)->data, at_step);
  if (!resumed) return fail(resumed.error());
  return {};
}

}  // namespace ovaro::db::user_scope
