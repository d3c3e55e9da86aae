#pragma once
// Change detection on the refreshed course data: a submission graded, a grade released or changed, new
// comments on a graded submission. Every announcement passes the notification log first, so one entry
// is announced at most once per 6 hours for each kind of change. Announced whatever the window's state.
#include <optional>
#include <string>

#include "base/json.h"
#include "db/handle.h"
#include "platform/shell.h"

namespace ovaro::prefetch {

// `previous`: the "grades" text cached before the refresh (none, not an array, or past the prefetch's
// bound on a reply's values reads as empty); `current`: the reply the refresh stored, as it was read.
// Nothing fails towards the caller.
void detect_and_notify_grade_changes(platform::App& app, db::DbState& db, const std::optional<std::string>& previous,
                                     const base::json::Json& current);
// The same for "grade_comment_summaries".
void detect_and_notify_comment_changes(platform::App& app, db::DbState& db, const std::optional<std::string>& previous,
                                       const base::json::Json& current);

}  // namespace ovaro::prefetch
