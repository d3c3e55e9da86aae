#pragma once
// The files of kept work (attachments, recording pieces, set-up photos): what they have in common however
// they are kept. Files are kept sealed outside the database (db/kept/store.h); an earlier release kept
// their bytes in pieces inside it, which are still brought back at their student's return and forgotten
// then, but never written any more. Files are read and written one piece at a time and never through a
// link.
//
// A file that cannot be read (a link, a pipe or a device in its place, a file or folder that does not
// open) is left where it is, recorded as left for its student so that no wipe removes it; only what
// cannot be read is left, the other files of its attempt are kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::files {

// Told the name of each step of a keeping or a return as it is reached ("keep <place>", "sealed <place>",
// "kept <place>", "return <place>", "written <place>", "returned <place>", and the callers' own); a test
// stops the process there.
using StepHook = std::function<void(std::string_view step)>;

// `name` told to `at_step`, where there is one.
void tell(const StepHook& at_step, const std::string& name);

// `tx` committed, "commit <name>" told before and "committed <name>" after. Errors: "commit <name>: <engine's text>".
Status commit_told(sql::Transaction& tx, const std::string& name, const StepHook& at_step);

// Where files are read from: the data directory, and the folder below it that holds the places (empty
// for the live folders).
struct Source {
  std::filesystem::path data_dir;
  std::filesystem::path below;
};

// A place that could not be read, and why.
struct Unread {
  std::filesystem::path place;
  std::string cause;
};

// What a place below `root` holds: its files (a file, or the files at any depth below a folder; a link is
// taken as a file, never followed), and each folder below it that cannot be walked to its end. A place holds
// nothing only where a look says "no such file" and a listing of its folder, gone to its end, agrees (or its folder
// is missing in turn). Errors: "<place>: <cause>" where that can be proved neither way; nothing is to be removed
// on such a keeping.
struct Found {
  std::vector<std::filesystem::path> files;
  std::vector<Unread> unread;
};
Result<Found> files_at(const std::filesystem::path& root, const std::filesystem::path& place);

// Inside the caller's transaction: what is kept or left for `owner_id` at `place` in the database is
// forgotten. Errors: the engine's text.
Status forget(sql::Connection& conn, std::string_view owner_id, const std::string& place);

// Inside the caller's transaction: `place` is recorded as left for `owner_id`.
Status record_left(sql::Connection& conn, std::string_view owner_id, std::string_view attempt_id,
                   const std::filesystem::path& place);

// The places left for any student, which no wipe removes: those an earlier release left where they were, and those
// of a keeping or a return not yet settled (whose place may hold the file's only copy).
Result<std::vector<std::filesystem::path>> left_places(sql::Connection& conn);

// The places of the files kept for `owner_id`, however they are kept (not of those left where they are), a return an
// earlier change could not settle included.
Result<std::vector<std::filesystem::path>> kept_places(sql::Connection& conn, std::string_view owner_id);

// Whether anything is kept or left for `owner_id`.
Result<bool> any_for(sql::Connection& conn, std::string_view owner_id);

// Inside the caller's transaction: every file an earlier release kept in the database for `owner_id` is
// written back to its place below
// `data_dir` (0600, its folders 0700) and forgotten, and what was left for them is forgotten too. The
// files in `held` (by their full paths, as rows name them) stay kept, as does a file that cannot be
// written (logged "bring back <place>: <cause>; it stays kept"). Answers the places written. Errors:
// "bring back files: <engine's text>".
Result<std::vector<std::filesystem::path>> bring_back(sql::Connection& conn, const std::filesystem::path& data_dir,
                                                      std::string_view owner_id, const std::set<std::string>& held,
                                                      const StepHook& at_step);

// After the commit of a return: the pages its files' pieces held are free, and the database's log as
// long as it grew at the keeping. When more than kSpaceToGiveBack is free, the database is rebuilt
// without its free pages and its log emptied, so that the disk has the space again. A failure is
// logged; the work is back all the same.
inline constexpr std::int64_t kSpaceToGiveBack = std::int64_t{16} << 20;
void give_back_space(sql::Connection& conn);

// Whether `to` is `from` or lies below it.
bool leads_to(const std::filesystem::path& from, const std::filesystem::path& to);

// What a removal leaves: the places `spared` (where a file stays for its student), and the places the keeping
// `taken` every file from (sealed or moved into the kept folder), where a regular file still there proves the
// removal wrong, but where a kept copy of it is `sealed` (its live file goes whatever its own removal did).
struct Sparing {
  std::vector<std::filesystem::path> spared;
  std::vector<std::filesystem::path> taken;
  std::vector<std::filesystem::path> sealed;
};

// The places whose files are kept sealed, by the rows that keep them.
Result<std::vector<std::filesystem::path>> sealed_places(sql::Connection& conn);

inline constexpr std::string_view kLeftBehind = "left behind by the keeping";
// A removal that a failed read (a look or a listing) stopped: nothing went, and what the place holds is not known.
inline constexpr std::string_view kNothingRemoved = "nothing removed";

// `place` (below `data_dir`) and everything below it go, but for the spared places and the folders on the way to
// them: one pass of db/kept/removal.h, whose walk of `place` must go to its end, and which removes nothing where a
// place taken still holds a regular file. A link is taken away, never followed. Errors: the system's text,
// "nothing removed: <cause>" (a look at `place` or a listing below it failed), or "left behind by the keeping:
// <place>".
Status remove_sparing(const std::filesystem::path& data_dir, const std::filesystem::path& place,
                      const Sparing& sparing);

}  // namespace ovaro::db::kept::files
