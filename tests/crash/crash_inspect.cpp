// crash-inspect: what a data folder holds after the program was stopped, for the crash suite.
//
//   crash-inspect --data-dir DIR --keychain-file FILE
//
// Opens the encrypted database under the key the keychain file keeps, as the program would at its next
// start, and prints one JSON object: "integrity" (the lines of PRAGMA integrity_check) and the rows of
// the tables a student's work lives in, each row an object of its columns. Exit status 1 when the key or
// the database cannot be opened at all.
#include <sqlite3.h>

#include <iostream>
#include <optional>
#include <string>

#include "base/json.h"
#include "db/crypto.h"
#include "db/handle.h"
#include "db/sqlite.h"
#include "platform/fake/keychain.h"

namespace {

using ovaro::base::json::Json;
namespace sql = ovaro::db::sql;

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt, column));
    case SQLITE_NULL: return Json();
    default: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return Json(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    }
  }
}

// Every row of `sql`, or the engine's error text.
Json rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return Json{{"error", sqlite3_errmsg(db)}};
  Json out = Json::array();
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Json row = Json::object();
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) row[sqlite3_column_name(stmt, c)] = column_value(stmt, c);
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) out = Json{{"error", sqlite3_errmsg(db)}};
  sqlite3_finalize(stmt);
  return out;
}

std::optional<std::string> option(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i + 1 < argc; i += 2)
    if (argv[i] == flag) return argv[i + 1];
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto data_dir = option(argc, argv, "--data-dir");
  auto keychain_file = option(argc, argv, "--keychain-file");
  if (!data_dir || !keychain_file) {
    std::cerr << "usage: crash-inspect --data-dir DIR --keychain-file FILE" << std::endl;
    return 2;
  }
  ovaro::platform::fake::FileKeychain keychain(*keychain_file);
  auto crypto = ovaro::db::crypto::CryptoState::init(keychain);
  auto key = crypto ? (*crypto)->key() : ovaro::Result<ovaro::db::Key>(std::unexpected(crypto.error()));
  if (!key) {
    std::cerr << "crash-inspect: no key: " << key.error() << std::endl;
    return 1;
  }
  auto conn = sql::Connection::open(std::filesystem::path(*data_dir) / ovaro::db::kDatabaseFile);
  if (!conn || !conn->exec(ovaro::db::key_statement(*key))) {
    std::cerr << "crash-inspect: database not opened" << std::endl;
    return 1;
  }
  sqlite3* db = conn->raw();
  Json out = Json::object();
  Json integrity = Json::array();
  Json checked = rows(db, "PRAGMA integrity_check");
  if (checked.is_object())
    integrity.push_back("error: " + checked["error"].get<std::string>());
  else
    for (const auto& row : checked) integrity.push_back(row.begin().value());
  out["integrity"] = integrity;
  for (const char* table : {"attempts", "answers", "submissions", "sync_queue", "attachments", "video_chunks",
                            "audio_chunks", "recording_sessions"})
    out[table] = rows(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
  std::cout << out.dump() << std::endl;
  return 0;
}
