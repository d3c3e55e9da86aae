#include "prefetch/changes.h"

#include <cstdint>
#include <functional>
#include <map>

#include "base/json.h"
#include "db/assessments.h"
#include "notification/notification.h"
#include "prefetch/fetch.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;

// The entries of a list by identity (the last one wins), pointing into `list`; empty when it is no list.
std::map<std::string, const Json*> index_of(const Json& list, const char* identity) {
  std::map<std::string, const Json*> index;
  if (!list.is_array()) return index;
  for (const auto& entry : list) {
    const auto* id = entry.is_object() ? base::json::member(entry, identity) : nullptr;
    if (id && id->is_string()) index[id->get<std::string>()] = &entry;
  }
  return index;
}

// Walks the current list's entries with a string identity, each with its previous entry or none.
void for_each_entry(const std::optional<std::string>& previous, const Json& current, const char* identity,
                    const std::function<void(const std::string&, const Json&, const Json*)>& visit) {
  if (!current.is_array()) return;
  auto before_list = previous ? base::json::parse_received(*previous).value_or(Json()) : Json();
  auto before = index_of(before_list, identity);
  for (const auto& entry : current) {
    const auto* id = entry.is_object() ? base::json::member(entry, identity) : nullptr;
    if (!id || !id->is_string()) continue;
    auto found = before.find(id->get<std::string>());
    visit(id->get<std::string>(), entry, found == before.end() ? nullptr : found->second);
  }
}

// True when the pair has not been announced within the cooldown; a failing log skips the entry.
bool first_in_window(db::DbState& db, const std::string& id, std::string_view event_type) {
  auto fresh = db::assessments::db_should_notify(db, id, event_type, db::assessments::kNotifyCooldownMs);
  return fresh && *fresh;
}

std::optional<double> number_of(const Json& entry, const char* key) {
  const auto* value = base::json::member(entry, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

struct GradeView {
  bool released;
  bool graded;
  std::optional<double> score;
};

GradeView view_of(const Json& entry) {
  const auto* graded_at = base::json::member(entry, "graded_at");
  const auto* has_grading = base::json::member(entry, "has_grading");
  bool released = graded_at && graded_at->is_string();
  bool graded = has_grading && has_grading->is_boolean() ? has_grading->get<bool>() : released;
  return {released, graded, number_of(entry, "score")};
}

// Whole numbers in the range of a signed 64-bit integer, written without a point or an exponent; 0 otherwise.
std::int64_t unread_of(const Json* entry) {
  const auto* value = entry ? base::json::member(*entry, "unread_comments") : nullptr;
  if (!value) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= INT64_MAX) return value->get<std::int64_t>();
  return 0;
}

std::string text_or(const Json& entry, const char* key, std::string_view fallback) {
  const auto* value = base::json::member(entry, key);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

void detect_and_notify_grade_changes(platform::App& app, db::DbState& db, const std::optional<std::string>& previous,
                                     const Json& current) {
  for_each_entry(previous, current, "id", [&](const std::string& id, const Json& entry, const Json* before) {
    auto now = view_of(entry);
    auto was = before ? std::optional(view_of(*before)) : std::nullopt;
    auto title = text_or(entry, "assessment_title", "Assessment");
    if (now.graded && !now.released && (!was || !was->graded)) {
      if (first_in_window(db, id, "grade.graded"))
        notification::send(app, "Your submission has been graded: " + title + ". Grades will appear when released.",
                           "assessment");
    } else if (now.released && (!was || !was->released)) {
      auto maximum = number_of(entry, "total_marks");
      if (now.score && maximum && first_in_window(db, id, "grade.posted"))
        notification::notify_grade_posted(app, title, *now.score, *maximum);
    } else if (now.released && was->released && now.score != was->score) {
      if (first_in_window(db, id, "grade.updated")) notification::send(app, "Grade updated: " + title, "assessment");
    }
  });
}

void detect_and_notify_comment_changes(platform::App& app, db::DbState& db, const std::optional<std::string>& previous,
                                       const Json& current) {
  for_each_entry(previous, current, "grade_id", [&](const std::string& id, const Json& entry, const Json* before) {
    if (unread_of(&entry) <= unread_of(before)) return;
    if (first_in_window(db, id, "comment.new"))
      notification::notify_new_comment(app, "your submission",
                                       text_or(entry, "last_comment_preview", "New feedback available"));
  });
}

}  // namespace ovaro::prefetch
