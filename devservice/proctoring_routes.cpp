/*
 * Answers the proctoring requests of the desktop program. Handlers take their input from the
 * signed token in the body's "data", which desktop_claims verifies and ties to the signed-in user;
 * they check the shape of the claims first and touch the store last, so a refused request changes
 * nothing. Starting a session hands out one manifest token per recording type, and ending it
 * checks any token sent back and compares the promised chunk totals with the chunks in the state.
 * The four report routes share one handler and differ only in their kind and claims check.
 */
#include "devservice/proctoring_routes.h"

#include <set>

#include "base/base64.h"
#include "base/time.h"

namespace ovaro::devservice {
namespace {

// Both the start and the end of a session test type names against this set. A new recording type
// has to be added here before either accepts it.
const std::set<std::string> kRecordingTypes = {"screen", "camera", "audio"};

// A body without "data" hands a null token on to desktop_claims, so the token check decides about
// it as about any other value.
Checked<Json> data_claims(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  return desktop_claims(call, body->value("data", Json()));
}

// The claim is fetched as Json and its type tested before it is read as a string. A missing, null
// or numeric attemptId thus ends in a 400 and not in a conversion exception.
Checked<std::string> attempt_of(const Json& claims) {
  auto attempt = claims.value("attemptId", Json());
  if (!attempt.is_string() || attempt.get<std::string>().empty()) {
    return refuse(400, "attemptId is required", "INVALID_TOKEN");
  }
  return attempt.get<std::string>();
}

Checked<Reply> start_session(Call& call) {
  auto claims = data_claims(call);
  if (!claims) return std::unexpected(claims.error());
  auto session_id = claims->value("sessionId", Json());
  if (!session_id.is_string() || session_id.get<std::string>().empty()) {
    return refuse(400, "sessionId is required", "INVALID_TOKEN");
  }
  if (claims->value("platform", Json()) != "desktop")
    return refuse(400, "platform must be \"desktop\"", "INVALID_TOKEN");
  auto recordings = claims->value("recordings", Json());
  if (!recordings.is_array() || recordings.empty())
    return refuse(400, "recordings must list the recording types", "INVALID_TOKEN");
  // A type listed twice passes and does no harm: the tokens are keyed by type, so ["screen",
  // "screen"] yields one token.
  for (const auto& type : recordings) {
    if (!type.is_string() || !kRecordingTypes.contains(type.get<std::string>())) {
      return refuse(400, "Unknown recording type", "INVALID_TOKEN");
    }
  }
  auto id = session_id.get<std::string>();
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // Returns before the assignment below, which would otherwise replace the running session's
    // record with a new one.
    if (state.sessions.contains(id)) return refuse(409, "Session already exists", "SESSION_EXISTS");
    state.sessions[id] = {id, call.user_id, *claims, "active", base::now_unix_ms(), Json()};
    Json tokens = Json::object();
    for (const auto& type : recordings) {
      // The manifest id is the session id, a dash and the type, such as "s1-screen" for session
      // "s1". The token is not stored, because it can be computed again from that id.
      tokens[type.get<std::string>()] = manifest_token(call.context, id + "-" + type.get<std::string>());
    }
    return json_reply({{"sessionId", id}, {"status", "active"}, {"manifestTokens", tokens}}, 201);
  });
}

// The chunk indexes below `total` of one recording that have not arrived.
Json missing_indexes(const State& state, const std::string& session_id, const std::string& type, std::int64_t total) {
  // A set, so a chunk index is counted once however many entries carry it, and indexes at or above
  // the total have no effect. With a total of 3 and chunks 0 and 2 present the result is [1]; a
  // total of 0 gives an empty list.
  std::set<std::int64_t> received;
  for (const auto& chunk : state.chunks) {
    if (chunk.session_id == session_id && chunk.type == type) received.insert(chunk.index);
  }
  Json missing = Json::array();
  for (std::int64_t index = 0; index < total; ++index) {
    if (!received.contains(index)) missing.push_back(index);
  }
  return missing;
}

// May be called repeatedly: while chunks are missing it answers 200 with the gaps and leaves the
// session as it was, and only a call that finds none closes it.
Checked<Reply> end_session(Call& call) {
  auto claims = data_claims(call);
  if (!claims) return std::unexpected(claims.error());
  // Optional: without it the session ends with a null end time. A given time is kept as the text
  // that was sent, not in parsed form.
  auto ended_at = claims->value("endedAt", Json());
  if (!ended_at.is_null() && (!ended_at.is_string() || !base::parse_rfc3339(ended_at.get<std::string>()))) {
    return refuse(400, "endedAt must be an RFC 3339 time", "INVALID_TOKEN");
  }
  // Leaving out "recordings" means an empty object, so no chunks are expected and the session can
  // end at once. An explicit null is not an object and is refused.
  auto recordings = claims->value("recordings", Json::object());
  if (!recordings.is_object()) return refuse(400, "recordings must be an object", "INVALID_TOKEN");
  for (const auto& [type, recording] : recordings.items()) {
    if (!recording.is_object()) return refuse(400, "Each recording must be an object", "INVALID_TOKEN");
    auto manifest = recording.value("manifestId", Json());
    auto total = recording.value("totalChunks", Json());
    // The integer test stands before the comparison with zero, and the store callback below relies
    // on both when it reads totalChunks as a 64-bit number without checking again.
    if (!kRecordingTypes.contains(type) || !manifest.is_string() || !base::json::read_i64(total) || total < 0) {
      return refuse(400, "Each recording needs a manifestId and a totalChunks count", "INVALID_TOKEN");
    }
    // The token may be left out. When present it must equal the one computed from the manifestId
    // in the same entry.
    auto token = recording.value("manifestToken", Json());
    if (!token.is_null() && token != manifest_token(call.context, manifest.get<std::string>())) {
      return refuse(400, "Invalid manifest token", "INVALID_MANIFEST");
    }
  }
  auto session_id = call.param(1);
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto it = state.sessions.find(session_id);
    // A session of another user gets the same answer as an unknown one, so the reply does not
    // reveal that it exists.
    if (it == state.sessions.end() || it->second.user_id != call.user_id)
      return refuse(404, "Session not found", "NOT_FOUND");
    if (it->second.status == "ended") return refuse(409, "Session already ended", "SESSION_ENDED");
    Json missing = Json::object();
    // Only the recordings named in this request are counted, and types without gaps stay out of
    // the answer.
    for (const auto& [type, recording] : recordings.items()) {
      auto gaps = missing_indexes(state, session_id, type, recording["totalChunks"].get<std::int64_t>());
      if (!gaps.empty()) missing[type] = gaps;
    }
    // With chunks still missing the session stays open: the client uploads them and ends it again.
    if (!missing.empty())
      return json_reply({{"sessionId", session_id}, {"status", "awaiting_chunks"}, {"missingChunks", missing}});
    it->second.status = "ended";
    it->second.ended_at = ended_at;
    return json_reply({{"sessionId", session_id}, {"status", "ended"}});
  });
}

// One proctoring report route: its kind and the check of its own claims.
using ClaimsCheck = Checked<void> (*)(const Json& claims);

Checked<void> check_activity(const Json& claims) {
  const auto& events = claims.value("events", Json());
  if (!events.is_array()) return refuse(400, "events must be an array", "INVALID_TOKEN");
  for (const auto& event : events) {
    // The object test must come first, since value() throws on anything that is not an object. An
    // empty events array skips the loop and is accepted.
    if (!event.is_object() || !event.value("type", Json()).is_string() ||
        !base::json::read_i64(event.value("timestamp", Json()))) {
      return refuse(400, "Each event needs a type and an integer timestamp", "INVALID_TOKEN");
    }
  }
  return {};
}

// Looks at the shape alone: the two hmac texts must be strings, but they are neither recomputed
// nor compared from one snapshot to the next.
Checked<void> check_snapshots(const Json& claims) {
  const auto& snapshots = claims.value("snapshots", Json());
  if (!snapshots.is_array()) return refuse(400, "snapshots must be an array", "INVALID_TOKEN");
  for (const auto& snapshot : snapshots) {
    if (!snapshot.is_object() || !base::json::read_i64(snapshot.value("sequence", Json())) ||
        !snapshot.value("hmac", Json()).is_string() || !snapshot.value("prevHmac", Json()).is_string()) {
      return refuse(400, "Each snapshot needs a sequence, an hmac and a prevHmac", "INVALID_TOKEN");
    }
  }
  return {};
}

Checked<void> check_photo(const Json& claims) {
  auto photo = claims.value("photoBase64", Json());
  // Empty text is refused separately, before the decoder is asked about it.
  if (!photo.is_string() || photo.get<std::string>().empty() || !base::base64_decode(photo.get<std::string>())) {
    return refuse(400, "photoBase64 must be a non-empty standard Base64 text", "INVALID_TOKEN");
  }
  return {};
}

Checked<void> check_location(const Json& claims) {
  auto coords = claims.value("coords", Json());
  // Accepts numbers from -limit to limit, so a latitude of 95 fails against 90. It calls value()
  // on coords and may run only after the is_object test below.
  auto number = [&](const char* key, double limit) {
    auto value = coords.value(key, Json());
    return value.is_number() && value.get<double>() >= -limit && value.get<double>() <= limit;
  };
  // Accuracy passes the symmetric range test first and is then held to zero or more. By that point
  // it is known to exist and to be a number, which makes the direct read of it valid.
  if (!coords.is_object() || !number("latitude", 90) || !number("longitude", 180) || !number("accuracy", 1e9) ||
      coords["accuracy"].get<double>() < 0) {
    return refuse(400, "coords needs latitude, longitude and accuracy", "INVALID_TOKEN");
  }
  if (claims.contains("timestamp") && !base::json::read_i64(claims["timestamp"])) {
    return refuse(400, "timestamp must be an integer", "INVALID_TOKEN");
  }
  // The flag may be absent, but if it is there it must be a real boolean; "yes" and null are both
  // refused.
  if (claims.contains("vpn_detected") && !claims["vpn_detected"].is_boolean()) {
    return refuse(400, "vpn_detected must be a boolean", "INVALID_TOKEN");
  }
  return {};
}

Handler report_route(std::string kind, ClaimsCheck check) {
  // The handler outlives this call and serves many requests, so it owns its copy of the kind and
  // copies it into each report. Claims, attempt and the route's own check come in that order, and
  // a report is stored only after all three pass.
  return [kind = std::move(kind), check](Call& call) -> Checked<Reply> {
    auto claims = data_claims(call);
    if (!claims) return std::unexpected(claims.error());
    auto attempt = attempt_of(*claims);
    if (!attempt) return std::unexpected(attempt.error());
    if (auto checked = check(*claims); !checked) return std::unexpected(checked.error());
    call.context.store.with([&](State& state) {
      state.reports.push_back({kind, *attempt, *claims, base::now_unix_ms()});
    });
    return json_reply({{"received", true}, {"kind", kind}});
  };
}

}  // namespace

// A missing or empty userId passes, because the token is then taken to be about the signed-in
// user; a different one is refused with 403. A failed token check is returned unchanged.
Checked<Json> desktop_claims(Call& call, const Json& token) {
  auto claims = call.payload_claims(token, kDesktopToken);
  if (!claims) return claims;
  auto user = claims->value("userId", Json());
  if (user.is_string() && !user.get<std::string>().empty() && user != call.user_id) {
    return refuse(403, "userId is not the signed-in user", "USER_MISMATCH");
  }
  return claims;
}

std::string manifest_token(const Context& context, const std::string& manifest_id) {
  // Depends on nothing but the service key and the id, so the same pair gives the same token at
  // any time. The "manifest\n" prefix keeps these tags apart from other uses of the key.
  return "mt_" + tag_hex(context.service_key, "manifest\n" + manifest_id);
}

void add_proctoring_routes(Router& router) {
  router.post("/api/proctoring/desktop/sessions/start", Access::Bearer, start_session);
  // The one group in the pattern is the session id that end_session reads as param(1).
  router.post("/api/proctoring/desktop/sessions/([^/]+)/end", Access::Bearer, end_session);
  router.post("/api/proctoring/desktop/activity", Access::Bearer, report_route("activity", check_activity));
  router.post("/api/proctoring/desktop/environment-snapshot", Access::Bearer,
              report_route("environment_snapshot", check_snapshots));
  router.post("/api/proctoring/desktop/baseline-photo", Access::Bearer, report_route("baseline_photo", check_photo));
  router.post("/api/proctoring/desktop/location", Access::Bearer, report_route("location", check_location));
  router.get("/api/proctoring/location/lookup", Access::Bearer, [](Call&) -> Checked<Reply> {
    // An approximate position from the address, as a network lookup would give it.
    return json_reply({{"data", {{"latitude", 6.5244}, {"longitude", 3.3792}, {"accuracy", 5000}}}});
  });
  add_chunk_route(router);
}

}  // namespace ovaro::devservice
