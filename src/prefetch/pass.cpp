#include "prefetch/pass.h"

#include "base/debug_text.h"
#include "base/json.h"
#include "base/log.h"
#include "db/cache.h"
#include "db/crypto.h"
#include "notification/notification.h"
#include "prefetch/fetch.h"
#include "prefetch/shapes.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;

Result<Json> post_student_content(Refresh& refresh, std::string body) {
  http::Request request{.method = http::Method::Post,
                        .url = refresh.services.bases().exam + "/assessments/student-content",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
  for (const auto& [name, value] : refresh.headers) request.headers.emplace_back(name, value);
  auto reply = refresh.client.send(request, refresh.stop);
  if (!reply) return fail("student-content HTTP error: " + reply.error());
  if (refresh.ended()) return fail("student-content " + std::string(kStoppedText));
  if (reply->status < 200 || reply->status > 299) return fail("student-content HTTP " + std::to_string(reply->status));
  if (const auto& body_error = reply->body_error) return fail("student-content HTTP error: " + *body_error);
  auto parsed = base::json::parse_received(reply->body);
  if (!parsed) return fail("student-content parse error: " + parsed.error());
  return parsed;
}

// Decrypts, stores and announces the assessments of a changed reply; a reply without any stores nothing.
// Answers how many of them could not be decrypted. The assessments are moved out of the reply, not copied.
Result<std::size_t> store_assessments(Refresh& refresh, Json& reply) {
  auto listed = reply.is_object() ? reply.find("assessments") : reply.end();
  if (listed == reply.end() || !listed->is_array() || listed->empty()) return 0;
  auto merged = merge_encrypted_assessment_data(std::move(listed->get_ref<Json::array_t&>()));
  shapes::keep_stored_questions(refresh.db, merged);
  if (merged.documents.empty()) return merged.skipped;
  auto saved = db::assessments::db_save_assessments(refresh.db, merged.documents);
  if (!saved) return fail("Failed to save assessments: " + saved.error());
  if (!refresh.ended()) announce(refresh.app, *saved);
  base::out_line("Prefetch", "Stored " + std::to_string(merged.documents.size()) + " assessments (" +
                                 std::to_string(saved->new_titles.size()) + " new, " +
                                 std::to_string(saved->updated_titles.size()) + " updated, " +
                                 std::to_string(saved->access_updates.size()) + " access updates, " +
                                 std::to_string(saved->ready_titles.size()) + " ready, " +
                                 std::to_string(saved->question_additions.size()) + " +questions)");
  return merged.skipped;
}

}  // namespace

// The poll and what it changed; its reply goes before the course data is read.
Status poll_student_content(Refresh& refresh) {
  auto last = cached_text(refresh.db, kLastSyncedKey);
  auto known = db::assessments::db_get_known_assessment_ids(refresh.db).value_or(std::vector<std::string>{});
  base::out_line("Prefetch", "Polling student-content (lastSyncedAt=" + base::debug_optional(last) +
                                 ", knownAssessments=" + std::to_string(known.size()) + ")");
  auto reply = post_student_content(refresh, student_content_body(known, last));
  if (!reply) return fail(reply.error());

  const auto* changed = reply->is_object() ? base::json::member(*reply, "changed") : nullptr;
  std::size_t skipped = 0;
  if (changed && changed->is_boolean() && changed->get<bool>()) {
    auto stored = store_assessments(refresh, *reply);
    if (!stored) return fail(stored.error());
    skipped = *stored;
  } else {
    base::out_line("Prefetch", "No changes since last sync");
  }
  // Only now, and only when every assessment of the reply could be decrypted: the next poll asks with the
  // older timestamp, so that what could not comes again. One refused for its shape does not hold the
  // window back: the service would send it alike on every pass, and its stored copy stays.
  const auto* server_ts = reply->is_object() ? base::json::member(*reply, "serverTs") : nullptr;
  if (skipped == 0 && server_ts && server_ts->is_string()) {
    if (auto kept = db::cache::db_save_cache(refresh.db, kLastSyncedKey, server_ts->get<std::string>()); !kept)
      return kept;
  }
  return {};
}

std::string student_content_body(const std::vector<std::string>& known_ids, const std::optional<std::string>& last) {
  base::json::Ordered body;
  body["knownAssessmentIds"] = known_ids;
  body["lastSyncedAt"] = last;
  return base::json::dump(body);
}

Result<Json> merge_encrypted_assessment(const Json& item) {
  const auto* data = item.is_object() ? base::json::member(item, "data") : nullptr;
  if (!data || !data->is_string()) return item;
  auto plain = db::crypto::decrypt_prefetch(data->get<std::string>());
  if (!plain) return fail(plain.error());
  auto members = base::json::parse_received(*plain);
  if (!members) return fail("Decrypt parse: " + members.error());
  if (!members->is_object()) return item;
  Json copy = item;
  for (const auto& [name, value] : members->items()) copy[name] = value;
  copy.erase("data");
  return copy;
}

shapes::Assessments merge_encrypted_assessment_data(std::vector<Json> items) {
  shapes::Assessments out;
  out.documents.reserve(items.size());
  for (auto& item : items) {
    auto merged = merge_encrypted_assessment(item);
    if (merged)
      shapes::add_readable(out, std::move(*merged));
    else
      shapes::skip(out, item, merged.error());
    item = nullptr;  // its sealed text goes as soon as it is merged, so the list is not held twice
  }
  return out;
}

void announce(platform::App& app, const db::assessments::AssessmentSaveResult& changes) {
  for (const auto& title : changes.new_titles)
    notification::send(app, "New assessment available: " + title, "assessment");
  for (const auto& title : changes.updated_titles)
    notification::send(app, "Assessment updated: " + title, "assessment");
  for (const auto& update : changes.access_updates)
    notification::notify_assessment_access_updated(app, update.title, update.deadline_extended, update.more_attempts);
  for (const auto& title : changes.ready_titles)
    notification::send(app, "Questions are now available for: " + title, "assessment");
  for (const auto& added : changes.question_additions)
    notification::notify_questions_added(app, added.title, added.added);
}

Status run_prefetch(Refresh& refresh) {
  if (auto polled = poll_student_content(refresh); !polled) return polled;
  prefetch_general_data(refresh);
  if (refresh.ended()) return fail(std::string(kStoppedText));
  refresh.app.emit("prefetch-updated", nullptr);
  return {};
}

}  // namespace ovaro::prefetch
