/*
 * Builds the wording of the app's desktop notifications and has them shown from the main thread.
 * The body functions only compose strings; each notify function pairs one with a group,
 * "assessment" or "sync", and passes both to send. Nothing is reported back to callers: a failure
 * to queue or to show ends up in the log. The background check stands apart, and send does not
 * consult it, so a caller that wants notices only in the background has to ask first.
 */
#include "notification/notification.h"

#include <charconv>

#include "base/log.h"
#include "base/utf8.h"
#include "config/context.h"
#include "config/resource_dir.h"

namespace ovaro::notification {
namespace {

// The shortest decimal form that reads back as the same number; no fraction when whole.
std::string number_text(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the string is built from the range up to `end`. 85.0
  // gives "85" and 7.5 gives "7.5".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The first 60 Unicode scalar values, with "…" when there were more.
std::string preview(std::string_view text) {
  auto head = base::first_characters(std::string(text), 60);
  // Comparing byte lengths is enough to detect a cut: 61 two-byte characters leave a head of 120
  // bytes against 122, while exactly 60 leave both at 120 and add no ellipsis.
  return head.size() < text.size() ? head + "\u2026" : head;
}

// The shipped icon as text (invalid UTF-8 replaced); empty when the resource folder is not found.
std::string icon_path() {
  auto dir = config::resource_dir::resource_dir();
  return dir ? base::utf8_lossy((*dir / "icons" / "icon.png").string()) : std::string();
}

}  // namespace

void send(platform::App& app, std::string_view body, std::string_view kind) {
  // The notice owns copies of the texts because the task may run after the caller's views are
  // gone. The task copies it in turn, which leaves this one usable for the log line when queueing
  // fails. `app` is held by reference and must outlive the task.
  platform::Notification notice{config::kProductName, std::string(body), std::string(kind), icon_path()};
  auto queued = app.post_to_main_thread([&app, notice] {
    if (auto shown = app.notifier().show(notice); shown)
      base::log_line("Notification", "Sent [" + notice.group + "] " + notice.body);
    else
      base::log_line("Notification", "Failed to send [" + notice.group + "]: " + shown.error());
  });
  if (!queued) base::log_line("Notification", "Failed to queue [" + notice.group + "]: " + queued.error());
}

bool app_in_background(platform::App& app) {
  auto* window = app.window("main");
  // A missing window counts as background, and the null test has to come first. A visible window
  // without focus counts too.
  return window == nullptr || !window->is_visible() || window->is_minimized() || !window->is_focused();
}

std::string comment_body(std::string_view label, std::string_view comment) {
  return "New comment on " + std::string(label) + ": \"" + preview(comment) + "\"";
}

std::string grade_body(std::string_view title, double score, double maximum) {
  return "Grade posted: " + std::string(title) + ", " + number_text(score) + "/" + number_text(maximum);
}

std::string questions_added_body(std::string_view title, std::int64_t count) {
  // Only exactly 1 takes the singular; 0 reads "0 more questions".
  return std::to_string(count) + " more question" + (count == 1 ? "" : "s") + " added to: " + std::string(title);
}

std::string submission_synced_body(const std::optional<std::string>& title) {
  // Only an absent title selects the general sentence; a present one is used as it stands.
  return title ? *title + " was sent to your teacher." : "Your assessment was sent to your teacher.";
}

std::string access_updated_body(std::string_view title, bool deadline_extended, bool more_attempts) {
  // Both flags together are tested first, since the deadline case alone would otherwise hide the
  // added attempts.
  std::string change = deadline_extended && more_attempts ? "deadline extended and more attempts added"
                       : deadline_extended                ? "deadline extended"
                       : more_attempts                    ? "more attempts added"
                                                          : "availability updated";
  return "Assessment " + change + ": " + std::string(title);
}

void notify_new_comment(platform::App& app, std::string_view label, std::string_view comment) {
  send(app, comment_body(label, comment), "assessment");
}
void notify_grade_posted(platform::App& app, std::string_view title, double score, double maximum) {
  send(app, grade_body(title, score, maximum), "assessment");
}
void notify_questions_added(platform::App& app, std::string_view title, std::int64_t count) {
  send(app, questions_added_body(title, count), "assessment");
}
void notify_submission_synced(platform::App& app, const std::optional<std::string>& title) {
  send(app, submission_synced_body(title), "sync");
}
void notify_assessment_access_updated(platform::App& app, std::string_view title, bool deadline_extended,
                                      bool more_attempts) {
  send(app, access_updated_body(title, deadline_extended, more_attempts), "assessment");
}

}  // namespace ovaro::notification
