#pragma once
// Per-user scoping: one database serves whoever signs in on the machine, so the student's tables are
// emptied at sign-out and when another account signs in, and the folders of the data directory that
// hold the student's files go with them. The account whose data the database holds is kept as a marker
// entry of the data cache. Only `notification_log`, `device_profile`, `screen_share_grant` and
// `kept_work` outlive it. Attempts with work the service has not received are not wiped with the rest:
// they are set aside for their student (db/kept_work.h) and brought back at that student's next sign-in.
#include <array>
#include <string_view>

#include "base/result.h"
#include "db/cache.h"
#include "db/handle.h"

namespace ovaro::db::user_scope {

inline constexpr std::string_view kCurrentUserKey = "__current_user_id__";
static_assert(cache::is_core_key(kCurrentUserKey));

// In the order they are emptied; `data_cache` last, which also takes the marker.
inline constexpr std::array<std::string_view, 17> kPerUserTables = {"answers",         "attempts",
                                                                    "submissions",     "flags",
                                                                    "activity_events", "permission_states",
                                                                    "attachments",     "video_chunks",
                                                                    "audio_chunks",    "recording_sessions",
                                                                    "sync_queue",      "assessments",
                                                                    "manifest_tokens", "environment_snapshots",
                                                                    "baseline_photos", "kept_assets",
                                                                    "data_cache"};

// The data directory's folders of one student's files: attachments, set-up photos, camera, microphone
// and screen pieces, and the screen test's clip. Files are removed whether or not a row names them: a
// piece saved but never registered is the student's too.
inline constexpr std::array<std::string_view, 4> kPerUserFolders = {"attachments", "baseline_photos", "chunks",
                                                                    "test_recordings"};

// Sign-out: sets the unsent work of the marker's student (`signed_in` when there is no marker) aside and
// empties the per-user tables in one transaction. Errors: "begin wipe tx: ", "find unsent work: ",
// "keep <table>: ", "wipe <table>: ", "commit wipe tx: " with the engine's text; nothing changes on any
// of them. Once the rows are gone the per-user folders are removed; a folder that cannot be removed is
// logged, the sign-out stands.
Status db_wipe_per_user(DbState& db, std::string_view signed_in = {});

// Sign-in with `account_id` (white space trimmed): true when another account's data (rows and the
// per-user folders) was wiped, its unsent work set aside for it first. The work kept for `account_id`
// comes back. A blank id does nothing. Errors: "read current user: ", "begin user-switch tx: ",
// "find unsent work: ", "keep <table>: ", "wipe <table>: ", "stamp current user: ", "read kept work: ",
// "bring back <table>: ", "forget kept work: ", "commit user-switch tx: " with the engine's text;
// nothing changes on any.
Result<bool> db_switch_user_if_changed(DbState& db, std::string_view account_id);

}  // namespace ovaro::db::user_scope
