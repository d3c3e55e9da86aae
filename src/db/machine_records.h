#pragma once
// Records of the computer rather than of a student, one row each: the device profile (table
// device_profile) and the screen share's grant of the desktop (table screen_share_grant). They outlive
// sign-outs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::machine_records {

struct StoredProfile {
  std::string data;  // "" when the column is not text
  std::int64_t profiled_at = 0;
};
// None when no profile is stored; errors are the engine's text.
Result<std::optional<StoredProfile>> device_profile(DbState& db);
Status save_device_profile(DbState& db, std::string_view data, std::int64_t profiled_at);

// None when none is stored or it cannot be read.
std::optional<std::string> screen_share_grant(DbState& db);
Status save_screen_share_grant(DbState& db, std::string_view token, std::int64_t saved_at);

}  // namespace ovaro::db::machine_records
