#pragma once
// Opening and closing an attempt's proctoring session: the start stores the manifest tokens the
// chunk uploads carry; the end tells how many chunks of each recording exist and, when the service
// misses some, makes them uploadable again and asks to be sent again later.
#include <cstdint>
#include <string>

#include "sync/sender.h"

namespace ovaro::sync::session {

inline constexpr std::int64_t kResendEndWithinMs = 480'000;

ItemOutcome sync_start_session(SendContext& context, const std::string& data, const std::string& attempt_id);
// `now_ms`: the current Unix milliseconds, for the age of the item.
ItemOutcome sync_stop_session(SendContext& context, const std::string& data, const std::string& attempt_id,
                              std::int64_t timestamp, std::int64_t now_ms);

}  // namespace ovaro::sync::session
