#pragma once
// Per-user scoping: one database serves whoever signs in on the machine, so the student's tables are
// emptied at sign-out and when another account signs in, and the folders of the data directory that
// hold the student's files go with them (db/kept/per_user_folders.h). The account whose data the database holds is kept
// as a marker entry of the data cache. Only `notification_log`, `device_profile`, `screen_share_grant` and the kept
// work (`kept_work`, `kept_files`, `kept_file_pieces`, `kept_sealed_files` and the kept folder) outlive it.
// Attempts with work the service has not received are not wiped with the rest: their rows are set aside for
// their student in the encrypted database and their files sealed (db/kept/work.h), and brought back at
// that student's next sign-in.
//
// A stop at any point loses nothing. The files are sealed one by one before the set-aside commits with the
// wipe, and a stop before that commit is rolled back from the kept files' journal (db/kept/store.h) at the
// next start or sign-in; the student's folders are removed after that commit, and a stop before their
// removal is done (synced into the data folder, before the mark that asks for it is cleared) leaves them to
// the next start or sign-in, which removes them before anything else. A
// return writes the files one by one before the rows' commit, and a stop before it leaves the work kept, to
// come back at the next start or sign-in of its student.
#include <array>
#include <string_view>

#include "base/result.h"
#include "db/cache.h"
#include "db/handle.h"
#include "db/kept/files.h"
#include "db/kept/progress.h"

namespace ovaro::db::user_scope {

inline constexpr std::string_view kCurrentUserKey = "__current_user_id__";
static_assert(cache::is_core_key(kCurrentUserKey));
// Beside the marker after a sign-out: the marker then names the student who signed out last, whose are the
// rows written before the next sign-in (a page's late save, a recorder's last piece). Their own next sign-in
// keeps those rows; another student's sets them aside for them or wipes them, as any switch does.
inline constexpr std::string_view kSignedOutKey = "__signed_out__";
static_assert(cache::is_core_key(kSignedOutKey));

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

// Sign-out: sets the unsent work of the marker's student (`signed_in` when there is no marker) aside,
// rows and files, and empties the per-user tables in one transaction, which leaves the marker naming that
// student as signed out. Errors: "begin wipe tx: ", "find
// unsent work: ", "keep <table>: ", "keep files: ", "wipe <table>: ", "mark files for removal: ",
// "commit wipe tx: " with the engine's text; nothing changes on any of them, and the log the failed
// transaction wrote is given back to the disk. Once the rows are gone the per-user folders are removed, all
// but the files that could not be set aside (logged "keep <place>: <cause>; left where it is"), which stay
// where they are for their student. A folder that cannot be removed is logged and moved aside
// (db/kept/moved_aside.h), those files put back into the empty folder made in its place; one that cannot be
// moved either is logged and tried again at the next start or sign-in. The sign-out stands on all of these. `at_step`
// is told each step (db/kept/files.h), "commit wipe tx", "committed wipe tx", "remove <folder>" and "removed <folder>"
// included; `keeping` is told how far the keeping of the unsent work has gone.
Status db_wipe_per_user(DbState& db, std::string_view signed_in = {}, const kept::files::StepHook& at_step = {},
                        const kept::progress::KeepingProgress& keeping = {});

// Sign-in with `account_id` (white space trimmed): true when another account's data (rows and the
// per-user folders) was wiped, its unsent work set aside for it first. The work kept for `account_id`
// comes back, in a transaction of its own. A blank id does nothing. First what a stop left is put right
// (see recover_after_stop). Errors: "read current user: ", "remove per-user files: ", "take in kept folder: ", "begin
// user-switch tx: ", "find unsent work: ", "keep <table>: ", "keep files: ", "wipe <table>: ", "stamp current user: ",
// "mark files for removal: ", "commit user-switch tx: " with the engine's or the system's text, and no account switched
// on any; then "remove per-user files: ", "read kept work: ", "begin return tx: ", "bring back <table>: ", "bring back
// files: ", "forget kept work: ", "release claims: ", "commit return tx: " (the switch stands, the work stays kept for
// the next sign-in or start). `at_step` is told each step, as for the sign-out ("commit user-switch tx", "commit return
// tx" and the rest). The other account's folders go as at a sign-out: one that cannot be removed never refuses the
// sign-in.
Result<bool> db_switch_user_if_changed(DbState& db, std::string_view account_id,
                                       const kept::files::StepHook& at_step = {},
                                       const kept::progress::KeepingProgress& keeping = {});

// At start, before any command or worker: puts right what a stop in the middle of a sign-out or a
// sign-in left. What was moved aside is removed where it can be, the folders of a student whose wipe
// committed are removed (or moved aside), a folder of plain files that
// an earlier release kept is taken into the database (db/kept/legacy.h). The work of a return cut short stays
// sealed: a start for a student who is signed in goes through db_switch_user_if_changed, which brings it back
// for them alone. Called with nobody signed in for sure: a database that still names a student as signed in
// (their sign-in stopped before the keychain took it) has their work kept for them as their sign-out keeps it.
// Errors: "put right kept files: ", "keep files: ", "remove per-user files: ", "take in kept folder: " with the
// engine's or the system's text, and those of db_wipe_per_user.
// Whether a start knows that nobody is signed in (the keychain holds no session) or cannot tell (the keychain
// could not be read): only one that knows keeps the work of a student the database still names.
enum class NobodySignedIn { Known, Unknown };
Status recover_after_stop(DbState& db, const kept::files::StepHook& at_step = {},
                          NobodySignedIn nobody = NobodySignedIn::Known);

// Whether a student is signed in as the database knows it: the marker names one, and no sign-out followed.
Result<bool> student_signed_in(sql::Connection& conn);

}  // namespace ovaro::db::user_scope
