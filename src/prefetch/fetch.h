#pragma once
// One cached read: a GET whose JSON reply becomes the data-cache entry of a key, as compact JSON text.
// A failed read, or a reply the pages could not read (prefetch/shapes.h), leaves the entry as it was.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/mod.h"
#include "http/client.h"
#include "prefetch/breaker.h"

namespace ovaro::prefetch {

inline constexpr std::string_view kHistoryKey = "assessment_history:1:20";

// Guarded by the key's breaker. Errors: "circuit open for {key}", "HTTP: <cause>", "parse: <cause>",
// "HTTP 503 (timeout, served from cache)", "HTTP <status>", "unreadable reply: <fault>", or the store's text.
Status fetch_and_cache(http::Client& client, const std::string& url, const http::HeaderMap& headers, db::DbState& db,
                       std::string_view key, Breakers& breakers = prefetch::breakers(), std::stop_token stop = {});

// The past assessments: stored under "assessment_history:1:20", and each of them the pages can read
// saved into the assessment cache without announcing anything. No breaker; a 503 is "HTTP 503" like any other status.
Status fetch_and_cache_history(http::Client& client, const std::string& url, const http::HeaderMap& headers,
                               db::DbState& db, std::stop_token stop = {});

// The text of a data-cache entry; none when it is missing or cannot be read.
std::optional<std::string> cached_text(db::DbState& db, std::string_view key);

}  // namespace ovaro::prefetch
