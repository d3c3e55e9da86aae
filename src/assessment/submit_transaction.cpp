// The local submission transaction.
#include <vector>

#include "assessment/db_helpers.h"
#include "assessment/submit.h"
#include "assessment/submit_cache.h"
#include "auth/session.h"
#include "base/log.h"
#include "db/activity.h"
#include "db/assessments.h"
#include "db/json_text.h"
#include "db/statements.h"
#include "environment/store.h"
#include "network/state.h"

namespace ovaro::assessment::submit {
namespace {

using base::json::Json;
using base::json::Ordered;

// The data of the attempt's `stop_session` item; `at` is what the service is told as the session's end.
std::string stop_session_data(std::string_view attempt_id, std::int64_t at) {
  return base::json::dump(Json{{"attemptId", attempt_id}, {"sessionId", attempt_id}, {"timestamp", at}});
}

using Snapshot = environment::StoredSnapshot;

// What the reading phase found; the decision and the items are made from it with no lock held.
struct Reading {
  Json record;
  std::int64_t max = 1;
  std::int64_t count = 0;
  std::optional<std::int64_t> highest;
  std::string answers = "[]";  // the array of the answer documents, as text
  std::vector<db::activity::StoredEvent> events;
  std::vector<Snapshot> snapshots;
};

std::int64_t int_member_or(const Json& record, const char* key, std::int64_t fallback) {
  auto it = record.find(key);
  if (it == record.end()) return fallback;
  auto n = base::json::read_i64(*it);
  return n ? *n : fallback;
}

Result<Reading> read_attempt(db::sql::Connection& conn, std::string_view attempt_id, std::string_view assessment_id) {
  Reading r;
  auto record = db::query_rows(
      conn, "SELECT data FROM attempts WHERE id = ?1",
      [](const db::sql::Statement& row) { return db::json_column(row, 0); }, attempt_id);
  if (!record || record->empty()) return fail("Attempt not found");
  r.record = std::move(record->front());
  if (auto counts = db::assessments::db_get_assessment_counts_with_conn(conn, assessment_id)) {
    std::tie(r.max, r.count) = *counts;
  } else {
    r.max = int_member_or(r.record, "max_attempts", 1);
    r.count = int_member_or(r.record, "submissions_count", 0);
  }
  if (auto h = db::query_int64(conn,
                               "SELECT submission_number FROM submissions WHERE attempt_id = ?1 ORDER BY "
                               "submission_number DESC LIMIT 1",
                               attempt_id))
    r.highest = *h;
  r.answers = db::query_documents(conn, "SELECT data FROM answers WHERE attempt_id = ?1", attempt_id).value_or("[]");
  r.events =
      db::activity::unsynced_event_rows_in_conn(conn, attempt_id).value_or(std::vector<db::activity::StoredEvent>{});
  r.snapshots = environment::unsynced_snapshots(conn, attempt_id).value_or(std::vector<Snapshot>{});
  return r;
}

struct Items {
  std::optional<std::string> activity;
  std::vector<std::string> locations;
  std::vector<std::int64_t> event_ids;
  std::optional<std::string> snapshots;
  std::string submit;
};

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

// The ids as a JSON array text, for json_each.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (auto id : ids) {
    if (text.size() > 1) text += ',';
    text += std::to_string(id);
  }
  return text + ']';
}

// Every write of the submission commits together or not at all; the caller answers with save_error.
Result<std::int64_t> commit(db::sql::Connection& conn, const Reading& r, const Items& items,
                            std::string_view attempt_id, std::string_view assessment_id) {
  auto now = db::now_ms();
  // The student is told the submission is saved: this one commit must survive a power loss, so it is
  // written through to the disk rather than left to the next checkpoint.
  if (auto ok = conn.exec("PRAGMA synchronous=FULL"); !ok) return fail(ok.error());
  struct BackToNormal {
    db::sql::Connection& conn;
    ~BackToNormal() { (void)conn.exec("PRAGMA synchronous=NORMAL"); }
  } back_to_normal{conn};
  auto tx = db::sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto run = [&](std::string_view sql, auto&&... args) -> Status {
    auto done = conn.execute(sql, args...);
    if (!done) return fail(done.error());
    return {};
  };
  if (items.activity)
    if (auto ok =
            run("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES (?1, 'activity', ?2, ?3)",
                attempt_id, *items.activity, now);
        !ok)
      return fail(ok.error());
  for (const auto& location : items.locations)
    if (auto ok = run(
            "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES (?1, 'location_event', ?2, ?3)",
            attempt_id, location, now);
        !ok)
      return fail(ok.error());
  // One statement for all the rows rather than one for each of an exam's thousand events.
  if (!items.event_ids.empty())
    if (auto ok = run("UPDATE activity_events SET synced = 1 WHERE id IN (SELECT value FROM json_each(?1))",
                      id_list(items.event_ids));
        !ok)
      return fail(ok.error());
  if (items.snapshots) {
    if (auto ok = run("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status) VALUES (?1, "
                      "'environment_snapshot', ?2, ?3, 0, 'pending')",
                      attempt_id, *items.snapshots, now);
        !ok)
      return fail(ok.error());
    std::vector<std::int64_t> ids;
    ids.reserve(r.snapshots.size());
    for (const auto& s : r.snapshots) ids.push_back(s.id);
    if (auto ok = run("UPDATE environment_snapshots SET synced = 1 WHERE id IN (SELECT value FROM json_each(?1))",
                      id_list(ids));
        !ok)
      return fail(ok.error());
  }

  std::int64_t number = r.count + 1;
  {
    auto raised = conn.prepare(
        "UPDATE assessments SET submissions_count = submissions_count + 1 WHERE id = ?1 RETURNING "
        "submissions_count");
    if (!raised) return fail(raised.error());
    if (auto ok = raised->bind(1, assessment_id); !ok) return fail(ok.error());
    auto row = raised->step();
    if (!row) return fail(row.error());
    if (*row) number = raised->int64(0);
    if (auto ok = raised->run(); !ok) return fail(ok.error());
  }
  if (auto ok =
          run("INSERT INTO submissions (attempt_id, submission_number, grade_id, submitted_at, assessment_id) VALUES "
              "(?1, ?2, NULL, ?3, ?4)",
              attempt_id, number, now, assessment_id);
      !ok)
    return fail(ok.error());
  if (auto ok = run("DELETE FROM sync_queue WHERE attempt_id = ?1 AND queue_type = 'answer'", attempt_id); !ok)
    return fail(ok.error());

  auto open_submit =
      db::query_int64(conn,
                      "SELECT id FROM sync_queue WHERE attempt_id = ?1 AND queue_type = 'submit' AND status "
                      "IN ('pending','deferred','failed') ORDER BY timestamp DESC LIMIT 1",
                      attempt_id);
  auto queued = open_submit
                    ? run("UPDATE sync_queue SET data = ?1, timestamp = ?2, status = 'pending', retries = 0, "
                          "last_error = NULL WHERE id = ?3",
                          items.submit, now, *open_submit)
                    : run("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES (?1, 'submit', "
                          "?2, ?3)",
                          attempt_id, items.submit, now);
  if (!queued) return fail(queued.error());
  // In the same commit, so that no crash can leave a submitted attempt whose session never ends.
  if (auto ended = db_helpers::upsert_unique_sync_queue_in_conn(conn, attempt_id, "stop_session",
                                                                stop_session_data(attempt_id, now));
      !ended)
    return fail(ended.error());

  Json record = r.record.is_object() ? r.record : Json::object();
  record["submissions_count"] = number;
  record["attempts_left"] = r.max - number;
  record["status"] = number == r.max ? "completed" : "submitted";
  std::optional<std::string> record_assessment;
  if (record.contains("assessment_id") && record["assessment_id"].is_string())
    record_assessment = record["assessment_id"].get<std::string>();
  if (auto ok = run("INSERT INTO attempts (id, assessment_id, data) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
                    "assessment_id=excluded.assessment_id, data=excluded.data",
                    attempt_id, record_assessment, base::json::dump(record));
      !ok)
    return fail(ok.error());

  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return number;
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
  auto nullable = [](const auto& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  Ordered out;
  out["success"] = result.success;
  out["score"] = nullable(result.score);
  out["percentage"] = nullable(result.percentage);
  out["submission_number"] = nullable(result.submission_number);
  out["attempts_left"] = nullable(result.attempts_left);
  out["message"] = result.message;
  out["status"] = result.status;
  out["reason"] = nullable(result.reason);
  return out;
}

std::string save_error(std::string_view message) {
  if (message.find("full") != std::string_view::npos) return "disk_full";
  return "not_saved: " + std::string(message);
}

Result<SubmitResult> submit_offline_first(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                                          std::string_view assessment_id) {
  Result<Reading> reading = fail("");
  {
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    reading = read_attempt(**conn, attempt_id, assessment_id);
  }
  if (!reading) return fail(reading.error());
  const Reading& r = *reading;
  if (r.highest) {
    // The session's end may have been sent since: it is queued again unless one is still waiting.
    auto ended = db_helpers::db_upsert_unique_sync_queue(db, attempt_id, "stop_session",
                                                         stop_session_data(attempt_id, db::now_ms()));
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
  Result<std::int64_t> number = fail("");
  {
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    number = commit(**conn, r, items, attempt_id, assessment_id);
  }
  if (!number) return fail(save_error(number.error()));

  (void)submit_cache::inject_offline_grade_cache(db, attempt_id, assessment_id, *number);
  if (auto patched = db::assessments::db_update_assessment_attempt_counts(db, assessment_id, *number); !patched)
    base::log_line("Submit", "Warning: could not patch assessment counts: " + patched.error());
  return committed(*number, r.max);
}

}  // namespace ovaro::assessment::submit
