#pragma once
// The shapes of statement that the table modules share: one write on the writer connection, and lenient
// list reads. A list read fails with the engine's text when its statement cannot be prepared or bound, or
// when a step fails: the rows read before it are no list, and a caller that took them for one would act
// on what is missing (remove what no row names, send what the student wrote without part of it). A row
// that steps but cannot be read is left out. All of them keep their statements prepared on the
// connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "db/json_text.h"
#include "db/sqlite.h"

namespace ovaro::db {

// The engine's text for a query that had to give a row and gave none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// Runs one statement on the writer and answers the rows it changed; `step`, when not empty, prefixes the
// engine's error text.
template <class... Args>
Result<std::int64_t> write_counted(DbState& db, std::string_view step, std::string_view sql, const Args&... args) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto changed = (*conn)->execute(sql, args...);
  if (!changed) return step.empty() ? fail(changed.error()) : fail(step, changed.error());
  return changed;
}

template <class... Args>
Status write_one(DbState& db, std::string_view step, std::string_view sql, const Args&... args) {
  auto changed = write_counted(db, step, sql, args...);
  if (!changed) return fail(changed.error());
  return {};
}

// `read` turns the current row into an optional value; none leaves the row out.
template <class Read, class... Args>
auto query_rows(sql::Connection& conn, std::string_view sql, Read read, const Args&... args)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const sql::Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<Read&, const sql::Statement&>::value_type;
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  std::vector<Row> rows;
  for (auto more = stmt->step();; more = stmt->step()) {
    if (!more) return fail(more.error());
    if (!*more) return rows;
    if (auto row = read(std::as_const(*stmt))) rows.push_back(std::move(*row));
  }
}

// The integer in the first column of the statement's first row (a count, a single value).
template <class... Args>
Result<std::int64_t> query_int64(sql::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRows));
  return stmt->int64(0);
}

// The ids as a JSON array text, for a statement that reads them with json_each: one statement for any
// number of rows.
inline std::string json_id_list(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (auto id : ids) {
    if (text.size() > 1) text += ',';
    text += std::to_string(id);
  }
  return text + ']';
}

// An integer column; none when it holds anything else (NULL, a real, text).
inline std::optional<std::int64_t> int_column(const sql::Statement& stmt, int column) {
  if (stmt.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  return stmt.int64(column);
}

// A text column that holds a JSON document, parsed; none when it is not text or not valid JSON.
inline std::optional<base::json::Json> json_column(const sql::Statement& stmt, int column) {
  auto text = stmt.text(column);
  if (!text) return std::nullopt;
  auto parsed = base::json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// How a list of stored documents is answered: the JSON array text, or that text as one JSON string (the
// form in which the pages receive it).
enum class ListForm { Array, String };

// The documents of the first column of every readable row, as one compact JSON array text: the text the
// writer makes of the parsed documents, taken from the stored text wherever that is already it.
//
// As a String, the stored texts are escaped straight into the answer, without checking them first: the
// tables hold only documents their modules wrote with the compact writer, which are that text already. Only
// a text that is not even bracketed as an object, or is not whole UTF-8, is read the long way (and left out
// when it is no JSON at all), which costs a look at its two ends.
//
// `room` is reserved for the answer up front: a caller that knows about how long the list will be spares
// the copies of growing it row by row.
template <class... Args>
Result<std::string> query_documents(ListForm form, std::size_t room, sql::Connection& conn, std::string_view sql,
                                    const Args&... args) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  const bool as_string = form == ListForm::String;
  std::string out;
  out.reserve(room);
  out += as_string ? "\"[" : "[";
  const std::size_t empty = out.size();
  std::string rewritten;
  for (auto more = stmt->step();; more = stmt->step()) {
    if (!more) return fail(more.error());
    if (!*more) break;
    auto text = stmt->text_view(0);
    if (!text) continue;
    const std::size_t before = out.size();
    if (before > empty) out += ',';
    if (!as_string) {
      if (!json_text::append_document(out, *text)) out.resize(before);
      continue;
    }
    const bool bracketed = text->size() >= 2 && text->front() == '{' && text->back() == '}';
    if (bracketed && json_text::append_escaped(out, *text)) continue;
    rewritten.clear();
    if (!json_text::append_document(rewritten, *text) || !json_text::append_escaped(out, rewritten)) out.resize(before);
  }
  out += as_string ? "]\"" : "]";
  return out;
}

template <class... Args>
Result<std::string> query_documents(sql::Connection& conn, std::string_view sql, const Args&... args) {
  return query_documents(ListForm::Array, 0, conn, sql, args...);
}

}  // namespace ovaro::db
