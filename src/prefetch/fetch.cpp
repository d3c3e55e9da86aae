#include "prefetch/fetch.h"

#include "base/json.h"
#include "base/log.h"
#include "db/assessments.h"
#include "db/cache.h"
#include "prefetch/shapes.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;

enum class On503 { ServedFromCache, Plain };

// The reply of one GET as JSON, with the texts of a cached read for every way it can fail.
Result<Json> get_json(http::Client& client, const std::string& url, const http::HeaderMap& headers, On503 on_503,
                      std::stop_token stop) {
  http::Request request{.method = http::Method::Get, .url = url};
  for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
  auto reply = client.send(request, stop);
  if (!reply) return fail("HTTP: " + reply.error());
  // A reply that came as the session ended is not stored: it is the student's before.
  if (stop.stop_requested()) return fail(std::string(kStoppedText));
  if (reply->status < 200 || reply->status > 299) {
    if (reply->status == 503 && on_503 == On503::ServedFromCache) return fail("HTTP 503 (timeout, served from cache)");
    return fail("HTTP " + std::to_string(reply->status));
  }
  if (const auto& body_error = reply->body_error) return fail("HTTP: " + *body_error);
  auto parsed = base::json::parse_received(reply->body);
  if (!parsed) return fail("parse: " + parsed.error());
  return parsed;
}

// The reply as the key's entry, unless the pages could not read it: then the entry stays as it was.
Status store_readable(db::DbState& db, std::string_view key, const Json& reply) {
  if (auto check = shapes::for_cache_key(key))
    if (auto fault = check(reply)) return fail("unreadable reply: " + *fault);
  return db::cache::db_save_cache(db, key, base::json::dump(reply));
}

}  // namespace

std::optional<std::string> cached_text(db::DbState& db, std::string_view key) {
  auto entry = db::cache::db_get_cache(db, key).value_or(std::nullopt);
  if (!entry) return std::nullopt;
  return std::move(entry->data);
}

Result<Json> fetch_and_cache(http::Client& client, const std::string& url, const http::HeaderMap& headers,
                             db::DbState& db, std::string_view key, Breakers& breakers, std::stop_token stop) {
  if (!breakers.allow(key)) return fail("circuit open for " + std::string(key));
  auto reply = get_json(client, url, headers, On503::ServedFromCache, stop);
  Status stored = reply ? store_readable(db, key, *reply) : fail(reply.error());
  breakers.record(key, stored.has_value());
  if (!stored) return fail(stored.error());
  return reply;
}

Status fetch_and_cache_history(http::Client& client, const std::string& url, const http::HeaderMap& headers,
                               db::DbState& db, std::stop_token stop) {
  auto reply = get_json(client, url, headers, On503::Plain, stop);
  if (!reply) return fail(reply.error());
  if (auto stored = store_readable(db, kHistoryKey, *reply); !stored) return stored;
  const auto* listed = reply->is_object() ? base::json::member(*reply, "assessments") : nullptr;
  if (!listed || !listed->is_array()) return {};
  shapes::Assessments readable;
  for (const auto& document : *listed) shapes::add_readable(readable, document);
  shapes::keep_stored_questions(db, readable);
  if (readable.documents.empty()) return {};
  // The past assessments are announced by nobody: what changed in them is history.
  if (auto saved = db::assessments::db_save_assessments(db, readable.documents); !saved)
    base::log_line("Prefetch", "Failed to save past assessments individually: " + saved.error());
  return {};
}

}  // namespace ovaro::prefetch
