#include "db/submission_commit.h"

#include "db/assessments.h"
#include "db/attempts.h"
#include "db/outbox.h"
#include "db/statements.h"

namespace ovaro::db::submission_commit {
namespace {

using base::json::Json;

std::int64_t int_member_or(const Json& record, const char* key, std::int64_t fallback) {
  auto it = record.find(key);
  if (it == record.end()) return fallback;
  auto n = base::json::read_i64(*it);
  return n ? *n : fallback;
}

Result<Reading> read_in(sql::Connection& conn, std::string_view attempt_id, std::string_view assessment_id) {
  Reading r;
  auto record = query_rows(
      conn, "SELECT data FROM attempts WHERE id = ?1", [](const sql::Statement& row) { return json_column(row, 0); },
      attempt_id);
  if (!record) return fail(record.error());
  if (record->empty()) return fail("Attempt not found");
  r.record = std::move(record->front());
  if (auto counts = assessments::db_get_assessment_counts_with_conn(conn, assessment_id)) {
    std::tie(r.max, r.count) = *counts;
  } else {
    r.max = int_member_or(r.record, "max_attempts", 1);
    r.count = int_member_or(r.record, "submissions_count", 0);
  }
  if (auto h = query_int64(conn,
                           "SELECT submission_number FROM submissions WHERE attempt_id = ?1 ORDER BY "
                           "submission_number DESC LIMIT 1",
                           attempt_id))
    r.highest = *h;
  // A submission read in part would be sent without what could not be read: it fails instead, and the
  // student submits again.
  auto answers = query_documents(conn, "SELECT data FROM answers WHERE attempt_id = ?1", attempt_id);
  if (!answers) return fail(answers.error());
  r.answers = std::move(*answers);
  auto events = activity::unsynced_event_rows_in_conn(conn, attempt_id);
  if (!events) return fail(events.error());
  r.events = std::move(*events);
  auto snapshots = environment_snapshots::unsynced(conn, attempt_id);
  if (!snapshots) return fail(snapshots.error());
  r.snapshots = std::move(*snapshots);
  return r;
}

Result<std::int64_t> commit_in(sql::Connection& conn, const Reading& r, const Items& items, std::string_view attempt_id,
                               std::string_view assessment_id, std::int64_t now) {
  // The student is told the submission is saved: this one commit must survive a power loss, so it is
  // written through to the disk rather than left to the next checkpoint.
  auto durable = sql::DurableCommits::on(conn);
  if (!durable) return fail(durable.error());
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto run = [&](std::string_view sql, auto&&... args) -> Status {
    auto done = conn.execute(sql, args...);
    if (!done) return fail(done.error());
    return {};
  };
  auto queue = [&](std::string_view kind, std::string_view data) -> Status {
    auto done = outbox::enqueue(conn, attempt_id, kind, data, now);
    if (!done) return fail(done.error());
    return {};
  };
  if (items.activity)
    if (auto ok = queue("activity", *items.activity); !ok) return fail(ok.error());
  for (const auto& location : items.locations)
    if (auto ok = queue("location_event", location); !ok) return fail(ok.error());
  // One statement for all the rows rather than one for each of an exam's thousand events.
  if (!items.event_ids.empty())
    if (auto ok = run("UPDATE activity_events SET synced = 1 WHERE id IN (SELECT value FROM json_each(?1))",
                      json_id_list(items.event_ids));
        !ok)
      return fail(ok.error());
  if (items.snapshots) {
    if (auto ok = queue("environment_snapshot", *items.snapshots); !ok) return fail(ok.error());
    std::vector<std::int64_t> ids;
    ids.reserve(r.snapshots.size());
    for (const auto& s : r.snapshots) ids.push_back(s.id);
    if (auto ok = environment_snapshots::mark_synced(conn, ids); !ok) return fail(ok.error());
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
  if (auto ok = outbox::drop_kind(conn, attempt_id, "answer"); !ok) return fail(ok.error());

  // The submission replaces an open one (its retries cleared) or is queued anew.
  if (auto queued = outbox::upsert_unique(conn, attempt_id, "submit", items.submit, now, ""); !queued)
    return fail(queued.error());
  // In the same commit, so that no crash can leave a submitted attempt whose session never ends.
  if (auto ended = outbox::upsert_unique(conn, attempt_id, "stop_session", items.stop_session, now); !ended)
    return fail(ended.error());

  Json record = r.record.is_object() ? r.record : Json::object();
  record["submissions_count"] = number;
  record["attempts_left"] = r.max - number;
  record["status"] = number == r.max ? "completed" : "submitted";
  std::optional<std::string> record_assessment;
  if (record.contains("assessment_id") && record["assessment_id"].is_string())
    record_assessment = record["assessment_id"].get<std::string>();
  if (auto ok = attempts::upsert(conn, attempt_id, record_assessment, base::json::dump(record)); !ok)
    return fail(ok.error());

  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return number;
}

}  // namespace

Result<Reading> read_attempt(DbState& db, std::string_view attempt_id, std::string_view assessment_id) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return read_in(**conn, attempt_id, assessment_id);
}

Result<std::int64_t> commit(DbState& db, const Reading& reading, const Items& items, std::string_view attempt_id,
                            std::string_view assessment_id, std::int64_t now_ms) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return commit_in(**conn, reading, items, attempt_id, assessment_id, now_ms);
}

}  // namespace ovaro::db::submission_commit
