#include "sync/defer.h"

#include <optional>
#include <string>
#include "sync/line.h"

#include "base/log.h"
#include "db/chunk_uploads.h"
#include "db/outbox.h"

namespace ovaro::sync::defer {
namespace {

struct Rule {
  std::string_view prerequisite;
  std::optional<std::int64_t> limit_ms;  // past this age the prerequisite is no longer waited for
};

constexpr std::int64_t kStopSessionChunkWaitMs = 300'000;

std::optional<Rule> rule_for(std::string_view kind) {
  if (kind == "submit" || kind == "answer" || kind == "start_attempt") return Rule{"create_attempt", std::nullopt};
  if (kind == "stop_session") return Rule{"start_session", 300'000};
  if (kind == "activity" || kind == "environment_snapshot" || kind == "baseline_photo" || kind == "location_event")
    return Rule{"start_session", 180'000};
  return std::nullopt;
}

void log(std::string_view message) { base::log_line("SyncEngine", message); }

// True when the prerequisite holds the item back; failed prerequisites are revived and hold it too.
bool prerequisite_holds(db::sql::Connection& conn, std::string_view kind, std::string_view prerequisite,
                        const std::string& attempt_id) {
  if (db::outbox::open_of_kind(conn, attempt_id, prerequisite) != 0) {
    log(line("Deferring {}: prerequisite {} still pending for attempt {}", kind, prerequisite, attempt_id));
    return true;
  }
  if (db::outbox::failed_of_kind(conn, attempt_id, prerequisite) == 0) return false;
  auto revived = db::outbox::revive_failed_of_kind(conn, attempt_id, prerequisite);
  log(line("Revived {} failed prerequisite item(s) of type {} for attempt {}", revived.value_or(0), prerequisite,
           attempt_id));
  return true;
}

bool attachments_hold(db::sql::Connection& conn, const std::string& attempt_id) {
  auto open = db::outbox::open_of_kind(conn, attempt_id, "attachment_upload");
  if (open == 0) return false;
  log(line("Deferring submit: {} attachment(s) still pending for attempt {}", open, attempt_id));
  return true;
}

bool chunks_hold(db::sql::Connection& conn, const std::string& attempt_id, std::int64_t age_ms) {
  auto video = db::chunk_uploads::unsent_with_tries_left(conn, db::chunk_uploads::table_of("video"), attempt_id);
  auto audio = db::chunk_uploads::unsent_with_tries_left(conn, db::chunk_uploads::table_of("audio"), attempt_id);
  if (video == 0 && audio == 0) return false;
  if (age_ms < kStopSessionChunkWaitMs) {
    log(line("Deferring stop_session: {} video + {} audio chunk(s) still pending for attempt {} (age {}s)", video,
             audio, attempt_id, age_ms / 1000));
    return true;
  }
  log(line("stop_session timeout reached ({}s): proceeding with {} video + {} audio pending for attempt {}",
           age_ms / 1000, video, audio, attempt_id));
  return false;
}

}  // namespace

bool should_defer(db::DbState& db, std::string_view kind, const std::string& attempt_id, std::int64_t timestamp,
                  std::int64_t now_ms) {
  auto rule = rule_for(kind);
  if (!rule) return false;
  auto conn = db.reader();
  if (!conn) return false;
  const std::int64_t age_ms = now_ms - timestamp;

  if (rule->limit_ms && age_ms > *rule->limit_ms) {
    log(line("{} prereq timeout ({}s): skipping {} check for attempt {}", kind, age_ms / 1000, rule->prerequisite,
             attempt_id));
  } else if (prerequisite_holds(**conn, kind, rule->prerequisite, attempt_id)) {
    return true;
  }
  // The submission also waits for the attempt's start, which carries the student's integrity acceptance: a
  // submission that overtook a start held back by a failure would leave the start refused as too late.
  if (kind == "submit")
    return prerequisite_holds(**conn, kind, "start_attempt", attempt_id) || attachments_hold(**conn, attempt_id);
  if (kind == "stop_session") return chunks_hold(**conn, attempt_id, age_ms);
  return false;
}

}  // namespace ovaro::sync::defer
