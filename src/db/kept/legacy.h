#pragma once
// The `kept_work` folder of plain files in which earlier releases kept the files of unsent work. Its
// files are taken into the encrypted store (db/kept/files.h), each under the student whose kept rows
// name its attempt (the first who kept one), or else under the database's current student, whose rows
// may still name it (an earlier release stopped between moving a file aside and its commit left it
// there); files that no student's work names are dropped. The folder is then removed, so that nothing
// is taken in twice, but for the files that could not be read: they stay where they are, to be tried
// again at the next start. A link at `kept_work` or anywhere below it is never followed: it goes with the
// folder, and nothing outside the data directory is read, written or deleted.
#include <filesystem>

#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::legacy {

// In a transaction of its own, the folder removed after its commit (a stop in between takes the same
// files in again). Errors: "take in kept folder: <engine's text>"; the folder stays then. A folder that
// cannot be removed is logged.
Status take_in(sql::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept::legacy
