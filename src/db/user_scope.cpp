#include "db/user_scope.h"

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "db/cache.h"

namespace ovaro::db::user_scope {
namespace {

Status wipe_tables(sql::Connection& conn) {
  for (auto table : kPerUserTables) {
    if (auto wiped = conn.exec("DELETE FROM " + std::string(table)); !wiped)
      return fail("wipe " + std::string(table), wiped.error());
  }
  return {};
}

// The previous id as the log line shows it: Some("...") with quotes, backslashes and control
// characters escaped, so that an odd id cannot forge or break the line.
std::string quoted_some(std::string_view id) {
  std::string out = "Some(\"";
  for (char c : id) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

}  // namespace

Status db_wipe_per_user(DbState& db) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("begin wipe tx", tx.error());
  if (auto wiped = wipe_tables(**conn); !wiped) return wiped;
  if (auto committed = tx->commit(); !committed) return fail("commit wipe tx", committed.error());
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
  const bool had_user = marker->has_value();
  if (had_user && (*marker)->data == user) return false;

  auto tx = sql::Transaction::begin(**conn);
  if (!tx) return fail("begin user-switch tx", tx.error());
  if (had_user) {
    if (auto wiped = wipe_tables(**conn); !wiped) return fail(wiped.error());
  }
  if (auto stamped = cache::write_entry(**conn, kCurrentUserKey, user, now_ms()); !stamped)
    return fail("stamp current user", stamped.error());
  if (auto committed = tx->commit(); !committed) return fail("commit user-switch tx", committed.error());
  if (!had_user) return false;
  base::log_line("Auth", "Account switch detected — wiped per-user SQLite data (was " + quoted_some((*marker)->data) +
                             ", now " + std::string(user) + ")");
  return true;
}

}  // namespace ovaro::db::user_scope
