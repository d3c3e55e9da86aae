#pragma once
// The recording tables' rows read strictly by their JSON forms, and lists of them as JSON text.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/statements.h"

namespace ovaro::db::recordings {

using RowMapper = Result<base::json::Json> (*)(const sql::Statement&);

// The rows that map, as a compact JSON array text; see query_rows for what ends or fails the list.
template <class... Args>
Result<std::string> list_json(sql::Connection& conn, std::string_view sql, RowMapper map, const Args&... args) {
  auto rows = query_rows(
      conn, sql,
      [map](const sql::Statement& row) -> std::optional<base::json::Json> {
        auto object = map(row);
        if (!object) return std::nullopt;
        return std::move(*object);
      },
      args...);
  if (!rows) return fail(rows.error());
  return base::json::dump(base::json::Json(std::move(*rows)));
}

}  // namespace ovaro::db::recordings
