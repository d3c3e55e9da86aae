#pragma once
// Opening an attempt (always first on this computer) and confirming its start with the integrity
// declaration; the service learns of both through queue items.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "platform/keychain.h"
#include "service/services.h"

namespace ovaro::assessment::start {

// Serialises start_assessment calls, so that a second call finds the attempt the first one opened.
inline std::mutex START_LOCK;

// Said instead of opening a new attempt while the service holds one in progress that this computer lacks.
inline constexpr std::string_view kKeptByServiceText =
    "Your attempt in progress is kept by the course service. Connect to the internet, then open the assessment "
    "again to go on with it.";

// Said instead while online: the service holds that attempt but did not give it this time.
inline constexpr std::string_view kKeptByServiceOnlineText =
    "Your attempt in progress is kept by the course service, which did not send it just now. Open the "
    "assessment again in a moment to go on with it.";

struct StartResult {
  bool success;
  std::string attempt_id;
  std::string message;
  std::string status;
};
base::json::Ordered to_json(const StartResult& result);

// A new attempt id and a record derived from the previous attempt's.
std::pair<std::string, base::json::Json> create_local_attempt(std::string_view assessment_id,
                                                              const base::json::Json& previous);
// A new attempt id and the first attempt record of the assessment.
std::pair<std::string, base::json::Json> create_local_attempt_first(std::string_view assessment_id);

// Refused while the stored assessment names an attempt in progress at the service that this computer
// lacks, unless the service answers 404 for it now as it did before (details::still_unknown_to_service).
Result<StartResult> start_assessment(db::DbState& db, service::Services& services, std::string_view assessment_id);
Status abandon_prefetched_attempt(db::DbState& db, std::string_view attempt_id);
Result<StartResult> confirm_attempt_start(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                                          std::string_view assessment_id,
                                          const std::optional<std::string>& declaration_markdown);

// Lowercase hex SHA-256 of the declaration without surrounding white space; none when nothing is left.
std::optional<std::string> declaration_hash(const std::optional<std::string>& declaration_markdown);

}  // namespace ovaro::assessment::start
