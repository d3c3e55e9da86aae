/*
 * Answers an attempt's details from the local copy or from the service, and keeps a note of
 * attempts the service answered 404 for. A request needs a signed-in session, whose lease is
 * checked again once the reply is in and before anything is stored or returned. A usable reply is
 * stamped with the fetch time and saved as the attempt record, which is what the next call
 * measures its age by. When the request or its reply is of no use, the stale copy is answered, or
 * the not-found text if there is none. The 404 note is one cache entry per attempt: a details
 * fetch writes it, and any 200 removes it.
 */
#include "assessment/details_fetch.h"

#include <chrono>

#include "auth/refresh.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/attempts.h"
#include "db/cache.h"
#include "db/crypto.h"
#include "http/get_json.h"
#include "network/state.h"

namespace ovaro::assessment::details {
namespace {

using base::json::Json;

constexpr auto kFetchTimeout = std::chrono::seconds(15);
constexpr std::size_t kPreview = 200;
// One text for several causes: offline, signed out or a failed request without a copy, and a
// sign-out during the request even with one.
constexpr const char* kNotFound = "Attempt not found locally and unable to fetch from server";

void log(std::string_view message) { base::log_line("Assessment", message); }

// The request is tied to the lease's stop token, so the end of the session can stop it midway.
// Callers must therefore check the lease before they read a failure as the service's answer.
Result<std::string> fetch(const auth::SignedInRequest& session, service::Services& services,
                          const std::string& attempt_id) {
  auto client = ovaro::http::Client::build(kFetchTimeout);
  if (!client) client = ovaro::http::Client::build(std::nullopt);
  if (!client) return fail(client.error());
  auto stopping = client->stopping_on(session.lease.stop_token());
  return http::get_json(stopping,
                        ovaro::http::url(services.bases().exam, {"assessment-attempts", attempt_id, "details"}),
                        session.headers);
}

// The entry's presence is the whole note; its value is never looked at. The attempt id in the key
// keeps one attempt's note from answering for another.
std::string unknown_key(std::string_view attempt_id) {
  return "__attempt_unknown_to_service:" + std::string(attempt_id) + "__";
}

// Any 200 for the attempt: the service knows it, whatever it answered before.
void forget_unknown(db::DbState& db, const std::string& attempt_id) {
  // Looks first, so a fetch for an attempt without a note deletes nothing. A failed delete is only
  // logged, as the details that came with the 200 are still good.
  if (!unknown_to_service(db, attempt_id)) return;
  if (auto forgotten = db::cache::db_delete_cache(db, unknown_key(attempt_id)); !forgotten)
    log("Could not forget attempt " + attempt_id + " as unknown to the service: " + forgotten.error());
}

Result<std::string> stale_or_not_found(const std::optional<Json>& local, const std::string& attempt_id) {
  if (!local) return fail(std::string(kNotFound));
  log("Returning stale cache for attempt " + attempt_id + " (API unavailable or parse failed)");
  return base::json::dump(*local);
}

}  // namespace

Result<Json> parse_attempt_response(std::string_view body) {
  auto parsed = base::json::parse_received(body);
  if (!parsed) return fail(parsed.error());
  auto data = base::json::text_of(base::json::member(*parsed, "data"));
  // Only a string under "data" is unwrapped. With an object there, or no "data" at all, the whole
  // body is the details.
  if (!data) return parsed;
  // A data text past the value bound is refused as such, not tried again as a sealed text.
  if (auto bounded = base::json::check_size(*data, base::json::kMaxReceivedValues); !bounded)
    return fail(bounded.error());
  // Plain JSON is tried before decryption, so text that parses never reaches the cipher. A text
  // such as "abc.def" fails both ways and is reported with the decryption's error.
  if (auto inner = base::json::parse(*data)) return inner;
  auto plain = db::crypto::decrypt_prefetch(*data);
  if (!plain)
    return fail("data field is neither valid JSON nor decryptable: json_err=<inner not json>, decrypt_err=" +
                plain.error());
  auto decrypted = base::json::parse_received(*plain);
  if (!decrypted) return fail("decrypted payload is not valid JSON: " + decrypted.error());
  return decrypted;
}

Result<std::string> get_attempt_details(db::DbState& db, service::Services& services, const std::string& attempt_id) {
  const bool online = network::get_network_state().is_online;
  auto local = db::attempts::document(db, attempt_id);
  if (!local) return fail(local.error());
  const std::optional<Json>& stored = *local;
  if (stored) {
    // A copy without a readable "lastFetched" counts as fetched at 0, so it is far too old and is
    // fetched again when online.
    const std::int64_t fetched = base::json::i64_of(base::json::member(*stored, "lastFetched")).value_or(0);
    // A copy 59,999 ms old is answered as it is; at 60,000 ms it is fetched again, unless offline.
    if (db::now_ms() - fetched < kFreshForMs || !online) return base::json::dump(*stored);
  } else if (!online) {
    return fail(std::string(kNotFound));
  }

  // Held until the details are stored: a sign-out meanwhile waits, and its wipe comes after the store.
  auto session = auth::signed_in_request(services);
  if (!session) return stale_or_not_found(stored, attempt_id);
  auto body = fetch(*session, services, attempt_id);
  // Nothing of the student before, stored or read before the sign-out, is answered once it happened.
  if (session->lease.ended()) return fail(std::string(kNotFound));
  if (!body) {
    log("Fetch details failed: " + body.error());
    // Noted only without a local copy. With one, a 404 is treated like any other failure and the
    // stale copy is answered.
    if (!stored && ovaro::http::error_status(body.error()) == 404) {
      if (auto noted = db::cache::db_save_cache(db, unknown_key(attempt_id), "404"); !noted)
        log("Could not note attempt " + attempt_id + " as unknown to the service: " + noted.error());
    }
    return stale_or_not_found(stored, attempt_id);
  }
  // Comes before the parsing because the 200 alone settles it: a reply that turns out unreadable
  // still removes the note.
  forget_unknown(db, attempt_id);
  auto details = parse_attempt_response(*body);
  // Details that are not an object cannot carry the fetch time: read like an unparsable reply.
  if (details && !details->is_object() && !details->is_null()) details = fail(std::string("details are not an object"));
  if (!details) {
    log("Parse details response failed: " + details.error() +
        " | body preview: " + base::first_characters(base::utf8_lossy(*body), kPreview));
    return stale_or_not_found(stored, attempt_id);
  }
  // Null passes as details with nothing in them: they become an object whose one member is the
  // fetch time added below.
  if (details->is_null()) *details = Json::object();
  // Stored only as the attempt asked for: a reply naming another (the student's attempt in progress as
  // "submitted", say) would overwrite that one.
  if (auto named = base::json::text_of(base::json::member(*details, "id")); named && *named != attempt_id) {
    log("Refused details for attempt " + attempt_id + ": the reply names attempt " + base::quoted_some(*named));
    return stale_or_not_found(stored, attempt_id);
  }
  (*details)["lastFetched"] = db::now_ms();
  // A failed save is returned as an error; neither the new details nor the stale copy is answered
  // then.
  if (auto saved = db::attempts::save_document(db, *details); !saved) return fail(saved.error());
  return base::json::dump(*details);
}

bool unknown_to_service(db::DbState& db, std::string_view attempt_id) {
  auto entry = db::cache::db_get_cache(db, unknown_key(attempt_id));
  // A cache that cannot be read counts as no note, so the answer is false.
  return entry && *entry;
}

bool still_unknown_to_service(db::DbState& db, service::Services& services, const std::string& attempt_id) {
  if (!network::get_network_state().is_online) return false;
  auto session = auth::signed_in_request(services);
  if (!session) return false;
  auto body = fetch(*session, services, attempt_id);
  // Must come before the body is looked at: after a sign-out the reply neither removes a note nor
  // counts as a 404.
  if (session->lease.ended()) return false;
  if (body) {
    forget_unknown(db, attempt_id);
    return false;
  }
  log("Fetch details failed: " + body.error());
  // A failure that carries another status, or none, is not a 404 and gives false.
  return ovaro::http::error_status(body.error()) == 404;
}

}  // namespace ovaro::assessment::details
