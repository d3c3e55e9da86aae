#include "db/user_scope.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/cache.h"
#include "db/kept_work.h"
#include "db/recordings.h"
#include "db/unsent_work.h"

namespace ovaro::db::user_scope {
namespace {

Status wipe_tables(sql::Connection& conn) {
  for (auto table : kPerUserTables) {
    if (auto wiped = conn.exec("DELETE FROM " + std::string(table)); !wiped)
      return fail("wipe " + std::string(table), wiped.error());
  }
  return {};
}

static_assert(kPerUserFolders[0] == attachments::kAttachmentDir && kPerUserFolders[1] == baseline::kPhotoDir &&
              kPerUserFolders[2] == recordings::kChunksDir && kPerUserFolders[3] == recordings::kTestRecordingsDir);

// After the rows: a failure part-way leaves files without rows, which the next wipe takes, never rows
// whose files are gone. remove_all takes a link planted in place of a folder away without following it.
void remove_per_user_files(const std::filesystem::path& data_dir) {
  for (auto folder : kPerUserFolders) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir / folder, ec);
    if (ec) base::log_line("Auth", "Could not remove " + std::string(folder) + ": " + ec.message());
  }
}

// Inside the wipe's transaction: the attempts of `owner` with unsent work are set aside for them. Nobody
// to keep them for (no owner) keeps nothing.
Result<std::vector<std::string>> keep_unsent_work(sql::Connection& conn, std::string_view owner) {
  if (owner.empty()) return std::vector<std::string>{};
  auto unsent = unsent_work::unsent_attempt_ids(conn);
  if (!unsent) return fail("find unsent work", unsent.error());
  if (auto kept = kept_work::set_aside(conn, owner, *unsent); !kept) return fail(kept.error());
  return unsent;
}

// The files move before the rows' commit: a stop in between leaves them set aside, where the next
// sign-out's keeping finds and the next sign-in brings them back, never in a folder the wipe removes.
Status commit_keeping_files(sql::Transaction& tx, const std::filesystem::path& data_dir,
                            const std::vector<std::string>& kept, std::string_view step) {
  kept_work::move_files_aside(data_dir, kept);
  if (auto committed = tx.commit(); !committed) {
    kept_work::move_files_back(data_dir, kept);
    return fail(step, committed.error());
  }
  return {};
}

void log_kept(const std::vector<std::string>& kept) {
  if (!kept.empty())
    base::log_line("Auth", "Kept " + std::to_string(kept.size()) + " attempt(s) with unsent work for their student");
}

}  // namespace

Status db_wipe_per_user(DbState& db, std::string_view signed_in) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("begin wipe tx", tx.error());
  // The database's own marker names whose rows these are; the session's student only stands in for it.
  auto marker = cache::read_entry(**conn, kCurrentUserKey);
  std::string owner(base::trim_space(signed_in));
  if (marker && *marker) owner = (*marker)->data;
  auto kept = keep_unsent_work(**conn, owner);
  if (!kept) return fail(kept.error());
  if (auto wiped = wipe_tables(**conn); !wiped) return wiped;
  if (auto committed = commit_keeping_files(*tx, db.data_dir(), *kept, "commit wipe tx"); !committed) return committed;
  remove_per_user_files(db.data_dir());
  log_kept(*kept);
  base::log_line("Auth", "Logout — wiped per-user SQLite data");
  return {};
}

Result<bool> db_switch_user_if_changed(DbState& db, std::string_view account_id) {
  auto user = base::trim_space(account_id);
  if (user.empty()) return false;
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  // Only a missing marker means nobody was signed in before. A marker that cannot be read must not
  // let the next account in on top of another student's data.
  auto marker = cache::read_entry(**conn, kCurrentUserKey);
  if (!marker) return fail("read current user", marker.error());
  const auto& previous = *marker;
  if (previous && previous->data == user) return false;

  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("begin user-switch tx", tx.error());
  std::vector<std::string> kept;
  if (previous) {
    auto unsent = keep_unsent_work(**conn, previous->data);
    if (!unsent) return fail(unsent.error());
    kept = std::move(*unsent);
    if (auto wiped = wipe_tables(**conn); !wiped) return fail(wiped.error());
  }
  if (auto stamped = cache::write_entry(**conn, kCurrentUserKey, user, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  auto resumed = kept_work::bring_back(**conn, user);
  if (!resumed) return fail(resumed.error());
  if (auto committed = commit_keeping_files(*tx, db.data_dir(), kept, "commit user-switch tx"); !committed)
    return fail(committed.error());
  if (previous) remove_per_user_files(db.data_dir());
  // After the removal above, which would otherwise take them again.
  kept_work::move_files_back(db.data_dir(), *resumed);
  if (!resumed->empty())
    base::log_line("Auth", "Brought back " + std::to_string(resumed->size()) + " attempt(s) with unsent work");
  if (!previous) return false;
  log_kept(kept);
  base::log_line("Auth", "Account switch detected — wiped per-user SQLite data (was " +
                             base::quoted_some(previous->data) + ", now " + std::string(user) + ")");
  return true;
}

}  // namespace ovaro::db::user_scope
