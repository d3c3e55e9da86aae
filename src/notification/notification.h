#pragma once
// Desktop notifications titled "Ovaro Student": shown by a task posted to the main thread, never
// waited for; the outcome only reaches standard error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ovaro::notification {

inline constexpr std::string_view kOfflineAnswersNotice =
    "Your answers are saved on this computer. They send themselves when you are back online.";

void send(platform::App& app, std::string_view body, std::string_view kind);
// True when the student is not looking at the window `main`: missing, hidden, minimized or not focused.
bool app_in_background(platform::App& app);

void notify_new_comment(platform::App& app, std::string_view label, std::string_view comment);
void notify_grade_posted(platform::App& app, std::string_view title, double score, double maximum);
void notify_questions_added(platform::App& app, std::string_view title, std::int64_t count);
void notify_submission_synced(platform::App& app, const std::optional<std::string>& title);
void notify_assessment_access_updated(platform::App& app, std::string_view title, bool deadline_extended,
                                      bool more_attempts);

// The bodies, for tests and for callers that log them.
std::string comment_body(std::string_view label, std::string_view comment);
std::string grade_body(std::string_view title, double score, double maximum);
std::string questions_added_body(std::string_view title, std::int64_t count);
std::string submission_synced_body(const std::optional<std::string>& title);
std::string access_updated_body(std::string_view title, bool deadline_extended, bool more_attempts);

}  // namespace ovaro::notification
