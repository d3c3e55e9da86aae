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
#include "db/recordings.h"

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

}  // namespace

Status db_wipe_per_user(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("begin wipe tx", tx.error());
  if (auto wiped = wipe_tables(**conn); !wiped) return wiped;
  if (auto committed = tx->commit(); !committed) return fail("commit wipe tx", committed.error());
  remove_per_user_files(db.data_dir());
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
  if (previous) {
    if (auto wiped = wipe_tables(**conn); !wiped) return fail(wiped.error());
  }
  if (auto stamped = cache::write_entry(**conn, kCurrentUserKey, user, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  if (auto committed = tx->commit(); !committed) return fail("commit user-switch tx", committed.error());
  if (!previous) return false;
  remove_per_user_files(db.data_dir());
  base::log_line("Auth", "Account switch detected — wiped per-user SQLite data (was " +
                             base::quoted_some(previous->data) + ", now " + std::string(user) + ")");
  return true;
}

}  // namespace ovaro::db::user_scope
