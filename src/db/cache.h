#pragma once
// The data cache: texts kept under fixed keys in `data_cache` (course data the pages show offline, and
// the markers of the assessment cache and of the signed-in account). Texts are stored as received.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::cache {

struct Entry {
  std::string data;
  std::int64_t updated_at = 0;

  bool operator==(const Entry&) const = default;
};

// The entry under `key` (reader connection). A failed lookup reads as no entry; only a poisoned lock
// is an error.
Result<std::optional<Entry>> db_get_cache(DbState& db, std::string_view key);
// Replaces the entry's text and stamps it with the current time (writer connection).
// Errors: "db_save_cache: <cause>", or the poisoned-lock text.
Status db_save_cache(DbState& db, std::string_view key, std::string_view data);
// Removes the entry under `key`, when there is one (writer connection).
// Errors: "db_delete_cache: <cause>", or the poisoned-lock text.
Status db_delete_cache(DbState& db, std::string_view key);

// Keys the core keeps for itself ("__current_user_id__", "__assessment_baseline_completed_at__"): named
// between double underscores. The pages may neither read nor write them: a page that could set the
// account marker would let the next account in without the wipe.
constexpr bool is_core_key(std::string_view key) {
  return key.size() >= 4 && key.starts_with("__") && key.ends_with("__");
}

// On a connection the caller already holds, for the modules that keep their markers in this table.
// Engine errors come back unprefixed; none means the key has no row.
Result<std::optional<Entry>> read_entry(sql::Connection& conn, std::string_view key);
Result<bool> has_entry(sql::Connection& conn, std::string_view key);
Status write_entry(sql::Connection& conn, std::string_view key, std::string_view data, std::int64_t updated_at);

}  // namespace ovaro::db::cache
