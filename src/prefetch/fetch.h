#pragma once
// One cached read: a GET whose JSON reply becomes the data-cache entry of a key, as compact JSON text.
// A failed read, or a reply the pages could not read (prefetch/shapes.h), leaves the entry as it was.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "http/client.h"
#include "prefetch/breaker.h"

namespace ovaro::prefetch {

inline constexpr std::string_view kHistoryKey = "assessment_history:1:20";

// The failure of a read whose worker was stopped, or whose student's session ended, as it went.
inline constexpr std::string_view kStoppedText = "stopped: the session ended or the worker stops";

// Guarded by the key's breaker. Answers the reply as it was stored, so that whoever reads it next has no
// need to parse the stored text again. Errors: "circuit open for {key}", "HTTP: <cause>", "parse: <cause>",
// kStoppedText, "HTTP 503 (timeout, served from cache)", "HTTP <status>", "unreadable reply: <fault>", or the store's
// text.
Result<base::json::Json> fetch_and_cache(http::Client& client, const std::string& url, const http::HeaderMap& headers,
                                         db::DbState& db, std::string_view key,
                                         Breakers& breakers = prefetch::breakers(), std::stop_token stop = {});

// The past assessments: stored under "assessment_history:1:20", and each of them the pages can read
// saved into the assessment cache without announcing anything. No breaker; a 503 is "HTTP 503" like any other status.
Status fetch_and_cache_history(http::Client& client, const std::string& url, const http::HeaderMap& headers,
                               db::DbState& db, std::stop_token stop = {});

// The text of a data-cache entry; none when it is missing or cannot be read.
std::optional<std::string> cached_text(db::DbState& db, std::string_view key);

}  // namespace ovaro::prefetch
