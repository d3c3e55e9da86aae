#pragma once
// Rich-text images kept for reading offline: the answer of the asset command for each storage key, as the
// service's image came, in `kept_assets`. A page asks for the images it shows to be kept (a grade's
// questions and comments), and the command answers the kept copy when the service cannot be reached.
// The most recently kept answers are kept within a budget; older ones make room. The rows are the
// student's and go at sign-out with the other per-user tables.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::kept::assets {

// The answers' texts held at once, all keys together: a few hundred ordinary images, or four of the
// largest the asset command passes.
inline constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

// Stamps the key's kept answer as kept now, so that it outlasts older ones; false when none is kept.
// Errors: "kept asset: <cause>".
Result<bool> refresh_asset(DbState& db, std::string_view key);

// Keeps `answer` under the key, replacing an older one, and lets go of the least recently kept answers
// past the budget, in one transaction. Errors: "keep asset: <cause>"; nothing changes on any.
Status keep_asset(DbState& db, std::string_view key, std::string_view answer, std::size_t budget = kBudgetBytes);

// The kept answer of the key, or none. Errors: "kept asset: <cause>".
Result<std::optional<std::string>> kept_answer(DbState& db, std::string_view key);

}  // namespace ovaro::db::kept::assets
