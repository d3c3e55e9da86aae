#pragma once
// Reading the recording tables' rows strictly by their JSON forms, and the list and count queries
// that the recording commands share.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db::recordings {

using RowMapper = std::function<Result<base::json::Json>(const sql::Statement&)>;

// Prepares and binds `sql` (an error there is the database's text), then maps every row, leaving out
// rows that do not map; an error while stepping ends the list with the rows read so far. Answers the
// compact JSON array text.
template <class... Args>
Result<std::string> list_rows(sql::Connection& conn, std::string_view sql, const RowMapper& map,
                              const Args&... args);

// The single integer of a one-row query.
template <class... Args>
Result<std::int64_t> count_rows(sql::Connection& conn, std::string_view sql, const Args&... args);

// --- implementation ---

Result<std::string> collect_rows(sql::Statement& stmt, const RowMapper& map);
Result<std::int64_t> single_integer(sql::Statement& stmt);

template <class... Args>
Result<std::string> list_rows(sql::Connection& conn, std::string_view sql, const RowMapper& map,
                              const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  return collect_rows(*stmt, map);
}

template <class... Args>
Result<std::int64_t> count_rows(sql::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  return single_integer(*stmt);
}

}  // namespace ovaro::db::recordings
