// The local submission transaction.
#include <vector>

#include "assessment/submit.h"
#include "assessment/submit_cache.h"
#include "auth/session.h"
#include "base/log.h"
#include "db/activity.h"
#include "db/assessments.h"
#include "db/json_text.h"
#include "db/outbox.h"
#include "db/submission_commit.h"
#include "network/state.h"

namespace ovaro::assessment::submit {
namespace {

using base::json::Json;
using base::json::Ordered;

// The data of the attempt's `stop_session` item; `at` is what the service is told as the session's end.
std::string stop_session_data(std::string_view attempt_id, std::int64_t at) {
  return base::json::dump(Json{{"attemptId", attempt_id}, {"sessionId", attempt_id}, {"timestamp", at}});
}

using Reading = db::submission_commit::Reading;
using Items = db::submission_commit::Items;

Items build_items(const Reading& r, platform::Keychain& keychain, std::string_view attempt_id,
                  std::string_view assessment_id) {
  Items items;
  auto session = auth::get_current_session(keychain);
  std::string user_id = session ? session->user.id : "";

  // The items are written as text straight away: for the thousand events of an exam, building each as a
  // tree and writing the trees again was most of the submission's time.
  std::string others = "[", other_ids = "[";
  for (const auto& event : r.events) {
    items.event_ids.push_back(event.id);
    const Json data = db::activity::parse_activity_metadata(event.metadata);
    if (event.type == "location") {
      auto lat = data.find("latitude"), lon = data.find("longitude");
      if (lat == data.end() || lon == data.end() || !lat->is_number() || !lon->is_number()) continue;
      Json coords = {{"accuracy", data.value("accuracy", Json())},
                     {"latitude", lat->get<double>()},
                     {"longitude", lon->get<double>()}};
      items.locations.push_back(base::json::dump(Json{{"attemptId", attempt_id},
                                                      {"coords", coords},
                                                      {"examId", assessment_id},
                                                      {"sessionId", attempt_id},
                                                      {"timestamp", event.timestamp}}));
      continue;
    }
    if (other_ids.size() > 1) {
      other_ids += ',';
      others += ',';
    }
    other_ids += std::to_string(event.id);
    others += db::activity::queued_event_text(event.type, event.metadata, data, event.timestamp);
  }
  if (others.size() > 1)
    items.activity = db::json_text::ObjectWriter()
                         .string("attemptId", attempt_id)
                         .json("eventIds", other_ids + ']')
                         .json("events", others + ']')
                         .string("examId", assessment_id)
                         .string("sessionId", attempt_id)
                         .take();
  if (!r.snapshots.empty()) {
    Json list = Json::array();
    for (const auto& s : r.snapshots) list.push_back(s.object);
    items.snapshots = base::json::dump(Json{{"attemptId", attempt_id},
                                            {"examId", assessment_id},
                                            {"sessionId", attempt_id},
                                            {"snapshots", list},
                                            {"userId", user_id}});
  }
  items.submit = db::json_text::ObjectWriter()
                     .json("answers", r.answers)
                     .string("assessmentId", assessment_id)
                     .string("attemptId", attempt_id)
                     .json("elapsedTime", base::json::dump(r.record.value("elapsed_time", Json())))
                     .boolean("queuedOffline", !network::get_network_state().is_online)
                     .integer("submission_number", r.count + 1)
                     .take();
  return items;
}

SubmitResult committed(std::int64_t number, std::int64_t max) {
  return {true,
          std::nullopt,
          std::nullopt,
          number,
          max - number,
          "Assessment saved. Syncing in the background.",
          "pending_submission",
          std::nullopt};
}

}  // namespace

Ordered to_json(const SubmitResult& result) {
  return Ordered{{"success", result.success},
                 {"score", result.score},
                 {"percentage", result.percentage},
                 {"submission_number", result.submission_number},
                 {"attempts_left", result.attempts_left},
                 {"message", result.message},
                 {"status", result.status},
                 {"reason", result.reason}};
}

std::string save_error(std::string_view message) {
  if (message.find("full") != std::string_view::npos) return "disk_full";
  return "not_saved: " + std::string(message);
}

Result<SubmitResult> submit_offline_first(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                                          std::string_view assessment_id) {
  auto reading = db::submission_commit::read_attempt(db, attempt_id, assessment_id);
  if (!reading) return fail(reading.error());
  const Reading& r = *reading;
  if (r.highest) {
    // The session's end may have been sent since: it is queued again unless one is still waiting.
    auto ended = db::outbox::upsert_unique(db, attempt_id, "stop_session", stop_session_data(attempt_id, db::now_ms()));
    if (!ended)
      base::log_line("Submit",
                     "stop_session queue failed attempt_id=" + std::string(attempt_id) + " error=" + ended.error());
    return SubmitResult{true,
                        std::nullopt,
                        std::nullopt,
                        *r.highest,
                        std::max<std::int64_t>(r.max - *r.highest, 0),
                        "Assessment already saved locally. Syncing in the background.",
                        "pending_submission",
                        std::nullopt};
  }
  if (r.count >= r.max)
    return SubmitResult{false,        std::nullopt,   std::nullopt,
                        std::nullopt, std::nullopt,   "Maximum submissions reached",
                        "failed",     "attempts_used"};

  Items items = build_items(r, keychain, attempt_id, assessment_id);
  const std::int64_t now = db::now_ms();
  items.stop_session = stop_session_data(attempt_id, now);
  auto number = db::submission_commit::commit(db, r, items, attempt_id, assessment_id, now);
  if (!number) return fail(save_error(number.error()));

  (void)submit_cache::inject_offline_grade_cache(db, attempt_id, assessment_id, *number);
  if (auto patched = db::assessments::db_update_assessment_attempt_counts(db, assessment_id, *number); !patched)
    base::log_line("Submit", "Warning: could not patch assessment counts: " + patched.error());
  return committed(*number, r.max);
}

}  // namespace ovaro::assessment::submit
