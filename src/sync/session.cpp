#include "sync/session.h"

#include <filesystem>

#include "base/confined.h"
#include "base/log.h"
#include "base/time.h"
#include "db/chunk_uploads.h"
#include "db/manifest_tokens.h"
#include "db/recordings.h"
#include "service/jwt.h"

namespace ovaro::sync::session {
namespace {

using base::json::Json;
using base::json::member;
using base::json::text_of;

constexpr std::int64_t kLastRfc3339Ms = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

Json as_found(const Json& data, std::string_view key) {
  const Json* value = member(data, key);
  return value ? *value : Json(nullptr);
}

std::string desktop_body(const std::string& token) { return base::json::dump(Json{{"data", token}}); }

std::string rfc3339(std::int64_t unix_ms) {
  if (unix_ms > kLastRfc3339Ms) unix_ms = db::now_ms();
  return base::format_rfc3339_auto_offset(unix_ms / 1000, static_cast<std::uint32_t>(unix_ms % 1000) * 1'000'000);
}

std::int64_t count_chunks(db::DbState& db, const std::string& attempt_id, const std::string& type,
                          const Json& manifest) {
  auto conn = db.reader();
  if (!conn) return base::json::i64_of(member(manifest, "received")).value_or(0);
  return db::chunk_uploads::count_of_type(**conn, attempt_id, type).value_or(0);
}

Json recordings_of(db::DbState& db, const std::string& attempt_id) {
  Json recordings = Json::object();
  auto manifests = db::recordings::get_manifest_tokens(db, attempt_id);
  if (!manifests) return recordings;
  for (const auto& manifest : *manifests) {
    const std::string type = text_of(member(manifest, "type")).value_or("screen");
    const std::string manifest_id = text_of(member(manifest, "manifestId")).value_or("");
    const auto stored_total = base::json::i64_of(member(manifest, "totalChunks"));
    const std::int64_t count = count_chunks(db, attempt_id, type, manifest);
    if (!stored_total && count > 0)
      (void)db::recordings::upsert_manifest_token(db, attempt_id, type, manifest_id, std::nullopt, count);
    Json entry = {{"manifestId", manifest_id}, {"totalChunks", count > 0 ? count : stored_total.value_or(0)}};
    if (auto token = text_of(member(manifest, "token"))) entry["manifestToken"] = *token;
    recordings[type] = std::move(entry);
  }
  return recordings;
}

// Resets the named chunks whose files still exist; answers whether any was reset.
bool reset_missing_chunks(db::DbState& db, const std::string& attempt_id, const Json& missing) {
  auto conn = db.writer();
  if (!conn) return false;
  bool reset = false;
  for (const auto& [type, indexes] : missing.items()) {
    if (!indexes.is_array()) continue;
    for (const auto& element : indexes) {
      auto index = base::json::i64_of(&element);
      if (!index) continue;
      std::optional<std::string> path;
      if (type == "audio" || type == "screen" || type == "camera")
        path = db::chunk_uploads::file_path_of(**conn, attempt_id, type, *index);
      // Only a file found below the recording folders, never through a link, counts as still there.
      auto file = path ? base::confined::open_if_present(db.data_dir(), *path, db::recordings::kRecordingFolders,
                                                         base::ErrorText::Plain)
                       : Result<std::optional<base::UniqueFd>>(std::nullopt);
      if (!file || !*file) {
        base::log_line("StopSession",
                       "skip reset " + type + "[" + std::to_string(*index) + "]: file gone, backend likely has it");
        continue;
      }
      db::chunk_uploads::reset_for_upload(**conn, attempt_id, type, *index);
      reset = true;
    }
  }
  return reset;
}

}  // namespace

ItemOutcome sync_start_session(SendContext& context, const std::string& data, const std::string& attempt_id) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  Json claims = {{"examId", as_found(*parsed, "examId")},
                 {"platform", "desktop"},
                 {"recordings", {"screen", "camera", "audio"}},
                 {"sessionId", as_found(*parsed, "sessionId")},
                 {"userId", as_found(*parsed, "userId")}};
  auto token = service::jwt::sign_desktop_payload(claims);
  if (!token) return outcome::Failed{token.error()};
  auto reply = http::post_json(context.client, context.config.proctoring_api_base + "/desktop/sessions/start",
                               context.headers, desktop_body(*token));
  if (!reply) return done_unless_failed(reply, {409});

  auto body = base::json::parse_received(*reply);
  if (!body) return outcome::Done{};
  const std::string session_id = text_of(member(*body, "sessionId")).value_or("");
  const Json* tokens = member(*body, "manifestTokens");
  if (!tokens || !tokens->is_object()) return outcome::Done{};
  for (const auto& [type, token] : tokens->items()) {  // ascending member names
    std::string manifest_id = session_id + "-";
    manifest_id += type;
    auto stored =
        db::recordings::upsert_manifest_token(context.db, attempt_id, type, manifest_id, text_of(&token), std::nullopt);
    if (!stored) base::log_line("SyncStartSession", "upsert_manifest_token " + type + ": " + stored.error());
  }
  return outcome::Done{};
}

ItemOutcome sync_stop_session(SendContext& context, const std::string& data, const std::string& attempt_id,
                              std::int64_t timestamp, std::int64_t now_ms) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  auto session_id = text_of(member(*parsed, "sessionId"));
  if (!session_id) return outcome::Failed{"missing sessionId"};
  Json claims = Json::object();
  if (auto ended = base::json::i64_of(member(*parsed, "timestamp")); ended && *ended >= 0)
    claims["endedAt"] = rfc3339(*ended);
  if (auto recordings = recordings_of(context.db, attempt_id); !recordings.empty()) claims["recordings"] = recordings;

  auto token = service::jwt::sign_desktop_payload(claims);
  if (!token) return outcome::Failed{token.error()};
  auto reply = http::post_json(
      context.client, http::url(context.config.proctoring_api_base, {"desktop", "sessions", *session_id, "end"}),
      context.headers, desktop_body(*token));
  if (!reply) return done_unless_failed(reply, {404, 409});

  auto body = base::json::parse_received(*reply);
  const Json* missing = body ? member(*body, "missingChunks") : nullptr;
  if (!missing || !missing->is_object() || !reset_missing_chunks(context.db, attempt_id, *missing))
    return outcome::Done{};
  const std::int64_t age_ms = now_ms - timestamp;
  if (age_ms <= kResendEndWithinMs) {
    base::log_line("StopSession",
                   "missingChunks received for " + attempt_id + ": reset chunks and deferring for re-upload");
    return outcome::Defer{};
  }
  base::log_line("StopSession", "missingChunks for " + attempt_id + " but item aged " + std::to_string(age_ms / 1000) +
                                    "s: giving up, recovery worker will handle");
  return outcome::Done{};
}

}  // namespace ovaro::sync::session
