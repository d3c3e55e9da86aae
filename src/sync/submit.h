#pragma once
// The submission item: the key that makes every send of one submission recognisable, the answers that
// go with it, how a refusal is read, and what follows the service's acceptance.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/shell.h"
#include "sync/sender.h"

namespace ovaro::sync::submit {

inline constexpr std::string_view kSubmissionSentEvent = "submission-sent";
// A submission older than this when it is accepted counts as having waited.
inline constexpr std::int64_t kQueuedAfterMs = 60'000;

// The data's "clientKey" when it is text, else "desktop:{attemptId}:{submission_number or 1}".
std::string submission_key(const base::json::Json& data, std::string_view attempt_id);
// The stored answers; the ones queued with the submit only when none are stored.
Result<base::json::Json> answers_to_send(db::DbState& db, const std::string& attempt_id, const base::json::Json& data);
// Refused (with its reason) or NeedsSignIn for the statuses that settle the item; none to retry.
std::optional<ItemOutcome> refusal(std::string_view error);

ItemOutcome sync_submit(SendContext& context, const std::string& data, const std::string& attempt_id);

// Whether the submission had to wait noticeably: retried, queued offline, or older than a minute.
bool waited(const base::json::Json& data, std::int32_t retries, std::int64_t timestamp, std::int64_t now_ms);

// After acceptance: the submission row marked sent, the notification when it waited and the window is
// not in front, then "submission-sent".
void on_submit_sent(platform::App& app, db::DbState& db, const std::string& attempt_id, const std::string& data,
                    const std::optional<std::string>& grade_id, std::int32_t retries, std::int64_t timestamp,
                    std::int64_t now_ms = db::now_ms());

}  // namespace ovaro::sync::submit
