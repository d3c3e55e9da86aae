/*
 * Reads fields out of loosely typed assessment JSON and decides which notices a save gives rise
 * to. The readers accept two spellings of several keys and fall back to a default on a wrong type
 * instead of failing. announce_changes compares a saved document with the one stored before it and
 * asks should_notify before adding each record to the result. What lasts between calls is the
 * notification_log table, with one stamp per entity and event type, so a granted request also
 * starts a cooldown.
 */
#include "db/assessment_changes.h"

#include <array>
#include <charconv>
#include <limits>

#include "base/time.h"

namespace ovaro::db::assessments {
namespace {

using base::json::Json;

// As the largest value, it makes a missing close time compare later than a real one and keeps such
// an assessment from counting as closed.
constexpr std::int64_t kNoCloseTime = std::numeric_limits<std::int64_t>::max();

// The keys whose change makes an "assessment.updated"; changes anywhere else stay quiet.
constexpr std::array<std::string_view, 19> kWatchedKeys = {
    "title",      "name",        "open_date",  "openDate",       "close_date",   "closeDate",    "date",
    "duration",   "total_marks", "totalMarks", "status",         "type",         "instructions", "description",
    "rules_text", "room",        "format",     "question_count", "questionCount"};

// Gives null both for an absent key and for a document that is no object. A caller that must tell
// absent from null asks has_member first. The null is static because a reference to it is
// returned.
const Json& member(const Json& document, std::string_view key) {
  static const Json kNull;
  if (!document.is_object()) return kNull;
  auto it = document.find(key);
  return it == document.end() ? kNull : *it;
}

bool has_member(const Json& document, std::string_view key) {
  return document.is_object() && document.find(key) != document.end();
}

// A whole JSON number that fits a signed 64-bit value; 5.0 and 2^63 are not.
std::optional<std::int64_t> integer(const Json& value) {
  auto n = base::json::read_i64(value);
  return n ? std::optional(*n) : std::nullopt;
}

// The view points into the string held by `value`, so it must not outlive that document or a
// change to it.
std::optional<std::string_view> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

// Decimal text: an optional sign, then digits only, without overflow.
std::optional<std::int64_t> parse_decimal(std::string_view digits) {
  std::string_view body = digits;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || body.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes '-' but not '+'
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "9223372036854775808" passes the digit check but is one too large, so from_chars reports an
  // error and the text counts as no number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> rfc3339_ms(std::string_view value) {
  auto ms = base::parse_rfc3339(value);
  return ms ? std::optional(*ms) : std::nullopt;
}

// JSON equality in which numbers are equal only in the same representation: 1 and 1.0 differ.
bool same_json(const Json& a, const Json& b) {
  // Numbers come before the type check because the library gives signed and unsigned integers
  // different types, and equal values of the two must still match.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Equal sizes keep jt within its object. Keys are matched by position, so both objects must
    // list them in the same order.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !same_json(*it, *jt)) return false;
    return true;
  }
  return a == b;
}

// An absent key and a null one compare equal here, so {"room":null} becoming {} is no change,
// while {"room":"1"} becoming {} is one.
bool watched_content_changed(const Json& old_document, const Json& document) {
  for (auto key : kWatchedKeys)
    if (!same_json(member(old_document, key), member(document, key))) return true;
  return false;
}

std::int64_t server_time(const Json& document) {
  // An integer under either key wins over text. Among texts only the first one found is parsed: an
  // unreadable "updated_at" text gives 0 even if "updatedAt" holds a good date.
  if (auto n = integer(member(document, "updated_at"))) return *n;
  if (auto n = integer(member(document, "updatedAt"))) return *n;
  auto stamp = text(member(document, "updated_at"));
  if (!stamp) stamp = text(member(document, "updatedAt"));
  return stamp ? rfc3339_ms(*stamp).value_or(0) : 0;
}

}  // namespace

// The first key present decides, whatever its value. Null or no key at all means unlimited, and a
// value that cannot be read ranks as 0, below any positive limit.
std::int64_t attempts_rank(const Json& document) {
  for (auto key : {"attempts", "max_attempts", "maxAttempts"}) {
    if (!has_member(document, key)) continue;
    const Json& value = member(document, key);
    if (value.is_null()) return kUnlimitedAttempts;
    if (auto n = integer(value)) return *n;
    if (auto digits = text(value)) return parse_decimal(*digits).value_or(0);
    return 0;
  }
  return kUnlimitedAttempts;
}

std::optional<std::int64_t> close_date_ms(const Json& document) {
  for (auto key : {"close_date", "closeDate"}) {
    if (!has_member(document, key)) continue;
    const Json& value = member(document, key);
    // An integer is taken as milliseconds as it stands. As the first key present ends the search,
    // a null or unreadable "close_date" hides a valid "closeDate".
    if (auto n = integer(value)) return n;
    if (auto stamp = text(value)) return rfc3339_ms(*stamp);
    return std::nullopt;
  }
  return std::nullopt;
}

// An integer count wins over the length of "questions", even when negative; a count sent as text
// is passed over, so "5" beside three questions gives 3.
std::int64_t question_count(const Json& document) {
  if (auto n = integer(member(document, "question_count"))) return *n;
  if (auto n = integer(member(document, "questionCount"))) return *n;
  const Json& questions = member(document, "questions");
  if (questions.is_array()) return static_cast<std::int64_t>(questions.size());
  return 0;
}

std::optional<DocumentFields> read_document_fields(const Json& document) {
  auto id = text(member(document, "id"));
  if (!id) return std::nullopt;
  DocumentFields fields;
  fields.id = *id;
  // A title of another type falls back to "name", but an empty text is still a text and is kept.
  auto title = text(member(document, "title"));
  if (!title) title = text(member(document, "name"));
  fields.title = title.value_or(kUntitled);
  fields.server_time = server_time(document);
  // Unlike attempts_rank, a null or text limit moves on to the next key, and texts are not read.
  for (auto key : {"attempts", "max_attempts", "maxAttempts"}) {
    if (auto n = integer(member(document, key))) {
      fields.limit = *n;
      break;
    }
  }
  // Integers in both spellings are tried before text, and text is read only from "attempts_left".
  // Unreadable text leaves the field empty, which means unknown and not zero.
  if (auto n = integer(member(document, "attempts_left")))
    fields.attempts_left = n;
  else if (auto m = integer(member(document, "attemptsLeft")))
    fields.attempts_left = m;
  else if (auto digits = text(member(document, "attempts_left")))
    fields.attempts_left = parse_decimal(*digits);
  return fields;
}

bool should_notify(sql::Connection& conn, std::string_view entity_id, std::string_view event_type,
                   std::int64_t cooldown_ms) {
  const std::int64_t now = now_ms();
  auto stmt = conn.prepare("SELECT last_fired_at FROM notification_log WHERE entity_id = ?1 AND event_type = ?2");
  // A log that cannot be read, has no row or holds a stamp that is no integer does not hold the
  // notice back.
  if (stmt && stmt->bind_all(entity_id, event_type)) {
    auto row = stmt->step();
    if (row && *row && stmt->column_type(0) == SQLITE_INTEGER) {
      // Widened so that a stamp far in the past or future cannot overflow; a future stamp suppresses.
      auto since = static_cast<__int128>(now) - stmt->int64(0);
      // With a cooldown of 1000, a stamp 999 ms old suppresses and one 1000 ms old does not.
      // Returning before the write keeps the old stamp, so refused requests do not prolong the
      // cooldown.
      if (since < cooldown_ms) return false;
    }
  }
  (void)conn.execute(
      "INSERT INTO notification_log (entity_id, event_type, last_fired_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(entity_id, event_type) DO UPDATE SET last_fired_at = excluded.last_fired_at",
      entity_id, event_type, now);
  return true;
}

// For callers that do not hold the writer yet; a save that already holds it calls should_notify
// with its own connection.
Result<bool> db_should_notify(DbState& db, std::string_view entity_id, std::string_view event_type,
                              std::int64_t cooldown_ms) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  return should_notify(**conn, entity_id, event_type, cooldown_ms);
}

void announce_changes(sql::Connection& conn, const SavedDocument& saved, std::int64_t now, AssessmentSaveResult& out) {
  const Json& document = saved.document;
  const std::string& title = saved.fields.title;
  // Asking stamps the log, so this call must stay last in each condition. Asked before the other
  // checks, it would start a cooldown for a notice that is then not given.
  auto announce = [&](std::string_view event_type) {
    return should_notify(conn, saved.fields.id, event_type, kNotifyCooldownMs);
  };
  const std::int64_t close = close_date_ms(document).value_or(kNoCloseTime);
  const bool closed = close <= now;

  // A row not stored before can only be new. A written count above zero means attempts were
  // already used, so it stays quiet.
  if (!saved.stored) {
    if (saved.written_count == 0 && !closed && announce("assessment.new")) out.new_titles.push_back(title);
    return;
  }

  bool deadline_extended = false;
  bool more_attempts = false;
  if (saved.old_document) {
    // A removed close time counts as moved later; an added one does not.
    deadline_extended = close > close_date_ms(*saved.old_document).value_or(kNoCloseTime);
    more_attempts = attempts_rank(document) > attempts_rank(*saved.old_document);
  }
  const bool access_changed = deadline_extended || more_attempts;

  const std::int64_t stored_time = saved.stored->server_updated_at;
  // Without a known earlier time there is nothing to measure progress against, so a stored 0 gives
  // no update notice.
  if (stored_time > 0 && saved.fields.server_time > stored_time) {
    bool content_changed = !saved.old_document || watched_content_changed(*saved.old_document, document);
    // An access change is announced on its own below; one change never gives both notices.
    if (content_changed && !closed && !access_changed && announce("assessment.updated"))
      out.updated_titles.push_back(title);
  }
  if (closed) return;
  if (access_changed && announce("assessment.access_updated"))
    out.access_updates.push_back({title, deadline_extended, more_attempts});

  // A stored document that did not parse counts as having had no questions, so a positive count
  // now is reported as ready.
  const std::int64_t old_count = saved.old_document ? question_count(*saved.old_document) : 0;
  const std::int64_t new_count = question_count(document);
  // Only an old count of exactly 0 leads to "ready": 5 to 8 adds 3, while 8 to 6 and -1 to 5
  // announce nothing.
  if (old_count == 0 && new_count > 0) {
    if (announce("assessment.questions_ready")) out.ready_titles.push_back(title);
  } else if (old_count > 0 && new_count > old_count) {
    if (announce("assessment.questions_added")) out.question_additions.push_back({title, new_count - old_count});
  }
}

}  // namespace ovaro::db::assessments
