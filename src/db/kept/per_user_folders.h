#pragma once
// The data directory's folders of one student's files, emptied after a change of student has committed: what the
// keeping could not take stays for its student, what it did not see in time is kept for its student first, and what
// cannot be removed is moved out of every command's reach. A stop part-way is put right by whoever starts or signs
// in next, before anything else.
#include <array>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "db/cache.h"
#include "db/kept/files.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::per_user_folders {

// The data directory's folders of one student's files: attachments, set-up photos, camera, microphone
// and screen pieces, and the screen test's clip. Files are removed whether or not a row names them: a
// piece saved but never registered is the student's too.
inline constexpr std::array<std::string_view, 4> kPerUserFolders = {"attachments", "baseline_photos", "chunks",
                                                                    "test_recordings"};

// Written with a wipe and cleared once the per-user folders are gone: a stop in between leaves the
// previous student's files in the live folders, and whoever starts or signs in next removes them first.
inline constexpr std::string_view kFilesToRemoveKey = "__per_user_files_to_remove__";
static_assert(cache::is_core_key(kFilesToRemoveKey));

// Inside the wipe's transaction: the per-user folders are to be emptied once it commits. Errors: "mark files for
// removal: <engine's text>".
Status mark_for_removal(sql::Connection& conn);

// The per-user folders emptied after the rows' commit: a failure part-way leaves files without rows, which the next
// start or sign-in takes, never rows whose files are gone. What could not be set aside stays for its student. Every
// folder is tried; one that cannot be removed is moved aside, and one that cannot be moved either keeps
// the mark for the next try. A removal that could not be made durable keeps the mark too, and is an error
// (logged): a sign-in is not to go ahead on it. A file written at a place of a kept attempt since its keeping is
// kept first (keep_late_files); one that comes in between, or a look or a listing that fails and so cannot rule one
// out, stops the removal of its folder, and the next change keeps it. Otherwise only the database's own failures are
// errors.
Status remove(sql::Connection& conn, const std::filesystem::path& data_dir, const files::StepHook& at_step);

// What a stop in the middle left: the kept files of a keeping or a return cut short, the files of a student
// whose wipe committed, still in the live folders, and the plain files an earlier release kept.
Status put_right(sql::Connection& conn, const std::filesystem::path& data_dir, const files::StepHook& at_step);

}  // namespace ovaro::db::kept::per_user_folders
