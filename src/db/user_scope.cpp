#include "db/user_scope.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/cache.h"
#include "db/kept/per_user_folders.h"
#include "db/kept/room_reserve.h"
#include "db/kept/store.h"
#include "db/kept/unsent_work.h"
#include "db/kept/work.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
using kept::files::StepHook;
using kept::progress::KeepingProgress;

using kept::files::commit_told;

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

// The unsent work of a student, its files sealed but its rows still live until the transaction that sets
// them aside and empties the tables.
struct Keeping {
  std::vector<std::string> attempts;
  kept::work::FilesToKeep files;
  std::vector<kept::files::Unread> not_read;
};

// A keeping or a return that failed part-way is undone at once: first the log the failed transaction wrote is
// given back to the disk (in the room kept for it), then the student's files go back where their rows say, in
// the room that makes (what cannot be put right now is at the next change or start, which settles it before
// anything else).
template <class T>
Result<T> undone_on_failure(sql::Connection& conn, const fs::path& data_dir, Result<T> done) {
  if (done) return done;
  kept::room_reserve::release(data_dir);
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  (void)kept::store::roll_back(conn, data_dir);
  // The rows the undo settled, written into the database too: a change refused for want of space leaves no
  // less space than there was.
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  kept::room_reserve::keep(data_dir);
  return done;
}

// The attempts `owner` keeps: those with unsent work; after their sign-out, every attempt a row names, since
// each of those rows was written for them after it (a late save, a photo retaken, a proctoring event).
Result<std::vector<std::string>> attempts_to_keep(sql::Connection& conn) {
  auto signed_out = cache::has_entry(conn, kSignedOutKey);
  if (!signed_out) return fail("find unsent work", signed_out.error());
  if (*signed_out) return kept::work::attempts_named(conn);
  auto unsent = kept::unsent_work::unsent_attempt_ids(conn);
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
  auto planned = kept::work::plan_files(conn, data_dir, owner, keeping.attempts);
  if (!planned) return fail(planned.error());
  keeping.files = std::move(*planned);
  if (auto committed = commit_told(*tx, "keep plan tx", at_step); !committed) return fail(committed.error());
  kept::progress::FileCount count(kept::progress::Phase::Keeping, keeping.files.files, progress);
  auto sealed = kept::store::seal_files(conn, data_dir, keeping.files.files, count.counting(at_step));
  if (!sealed) return fail(sealed.error());
  keeping.not_read = std::move(*sealed);
  count.done();
  return keeping;
}

// Inside the wipe's transaction: the unsent work sealed is set aside for `owner`, rows and files.
Status set_aside(sql::Connection& conn, std::string_view owner, const Keeping& keeping) {
  if (keeping.attempts.empty()) return {};
  if (auto kept = kept::work::set_aside(conn, owner, keeping.attempts); !kept) return kept;
  return kept::work::finish_files(conn, owner, keeping.files, keeping.not_read);
}

// The work kept for `owner`, back: its files set returning in a small transaction, written back one by one
// with none open, then the rows back in a transaction of their own.
Result<std::vector<std::string>> bring_back_kept_work(sql::Connection& conn, const fs::path& data_dir,
                                                      std::string_view owner, const StepHook& at_step,
                                                      const KeepingProgress& progress) {
  auto plan_tx = sql::Transaction::begin(conn);
  if (!plan_tx) return fail("begin return tx", plan_tx.error());
  auto files = kept::work::plan_return(conn, data_dir, owner);
  if (!files) return fail(files.error());
  if (auto committed = commit_told(*plan_tx, "return plan tx", at_step); !committed) return fail(committed.error());
  kept::progress::FileCount count(kept::progress::Phase::Returning, *files, progress);
  auto written = kept::store::open_files(conn, data_dir, *files, count.counting(at_step));
  if (!written) return fail(written.error());
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail("begin return tx", tx.error());
  auto resumed = kept::work::bring_back(conn, data_dir, owner, *written, at_step);
  if (!resumed) return fail(resumed.error());
  if (auto committed = commit_told(*tx, "return tx", at_step); !committed) return fail(committed.error());
  count.done();
  return resumed;
}

// The work kept for `owner`, back.
Result<std::vector<std::string>> return_kept_work(sql::Connection& conn, const fs::path& data_dir,
                                                  std::string_view owner, const StepHook& at_step,
                                                  const KeepingProgress& progress) {
  auto any = kept::work::any_for(conn, owner);
  if (!any) return fail(any.error());
  if (!*any) return std::vector<std::string>{};
  auto resumed = undone_on_failure(conn, data_dir, bring_back_kept_work(conn, data_dir, owner, at_step, progress));
  if (!resumed) return fail(resumed.error());
  // The sealed copies of files that newer live ones replaced.
  kept::store::sweep(conn, data_dir);
  kept::files::give_back_space(conn);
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
  if (auto marked = kept::per_user_folders::mark_for_removal(conn); !marked) return fail(marked.error());
  if (auto counted = kept::store::count_change(conn); !counted) return fail("keep files", counted.error());
  if (auto committed = commit_told(*tx, "wipe tx", at_step); !committed) return fail(committed.error());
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
    if (auto marked = kept::per_user_folders::mark_for_removal(conn); !marked) return fail(marked.error());
  }
  if (auto counted = kept::store::count_change(conn); !counted) return fail("keep files", counted.error());
  if (auto committed = commit_told(*tx, "user-switch tx", at_step); !committed) return fail(committed.error());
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
  kept::room_reserve::keep(db.data_dir());
  return ChangeWriter{std::move(*conn), std::move(*durable)};
}

}  // namespace

Status db_wipe_per_user(DbState& db, std::string_view signed_in, const StepHook& at_step,
                        const KeepingProgress& keeping) {
  auto conn = writer_for_change(db, "begin wipe tx");
  if (!conn) return fail(conn.error());
  // A keeping or a return an earlier change left unfinished is settled first: a row still keeping must never
  // outlive the wipe that sets its student's rows aside.
  if (auto settled = kept::store::roll_back(**conn, db.data_dir()); !settled) return settled;
  auto kept =
      undone_on_failure(**conn, db.data_dir(), wipe_in_one_tx(**conn, db.data_dir(), signed_in, at_step, keeping));
  if (!kept) return fail(kept.error());
  kept::store::sweep(**conn, db.data_dir());
  // Logged where it failed; the mark stays for the next start or sign-in.
  (void)kept::per_user_folders::remove(**conn, db.data_dir(), at_step);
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
  if (auto put = kept::per_user_folders::put_right(**conn, db.data_dir(), at_step); !put) return fail(put.error());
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
    kept::store::sweep(**conn, db.data_dir());
    if (switched) {
      // The other student's files go before this student's come back into the same folders.
      if (auto removed = kept::per_user_folders::remove(**conn, db.data_dir(), at_step); !removed)
        return fail(removed.error());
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
    if (auto put = kept::per_user_folders::put_right(**conn, db.data_dir(), at_step); !put) return put;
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
