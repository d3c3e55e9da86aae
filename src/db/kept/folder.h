#pragma once
// The folders of the data directory that hold sealed copies of kept files ("kept", and "kept.<n>" when "kept"
// could not be used), and what a look into them proves. A copy is proved gone only where its folder is the very
// folder the program made (or has opened a copy in), known by the device and inode the database holds for it,
// and that folder answers "no such file" to two looks: an empty folder mounted or moved in its place, a folder that
// cannot be entered, an I/O error or a process out of descriptors proves nothing, and the copy's row stays for the
// next try.
// A folder is never moved aside or removed while a row names a copy in it; an earlier release's moved-aside kept
// folder is taken back as the folder of the rows whose copies lie in it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::folder {

inline constexpr std::string_view kFirst = "kept";

// What a look at a kept copy found: the copy there as a file, proved gone, proved no file (a folder or a pipe
// where the program renamed a file), or nothing proved (the cause says why).
enum class Seen { File, Gone, NotAFile, Unproved };
struct Look {
  Seen seen = Seen::Unproved;
  std::string cause;
};

// A look at the copy `name` in the kept folder `folder` (below `data_dir`), never through a link.
Look look(sql::Connection& conn, const std::filesystem::path& data_dir, const std::string& folder,
          const std::string& name);

// A copy in `folder` opened as it was sealed: the folder at that name now is the one the program wrote it to,
// and its identity is recorded (a folder of an earlier release, or one the data directory was copied with).
// Errors: the engine's text.
Status proved_ours(sql::Connection& conn, const std::filesystem::path& data_dir, const std::string& folder);

// The folder new copies go to: "kept" while the program can use it (made 0700 where it is missing and no row names
// a copy in it, its mode mended where it is the program's and cannot be written), else the first "kept.<n>" that
// it can. A folder the program made is recorded as its own. Errors: "no kept folder can be used: <cause>", or the
// engine's text.
Result<std::string> for_new_copies(sql::Connection& conn, const std::filesystem::path& data_dir);

// Rows of an earlier release that name a copy in "kept" that lies in a folder that release moved aside
// ("moved_aside.kept.<n>") name that folder instead. Errors: the engine's text, or "list <folder>: <system's text>"
// when the data folder or a folder moved aside cannot be listed to its end.
Status take_back_moved_aside(sql::Connection& conn, const std::filesystem::path& data_dir);

// What no row names goes from each kept folder proved the program's (copies replaced by newer ones, or cut by a
// stop), and a kept folder but "kept" goes once it holds nothing and no row names it; a folder an earlier release
// moved aside goes once no row names it nor any name it holds. One pass of db/kept/removal.h: the rows, the folders'
// identities and listings are read first, and a read that failed removes nothing.
void sweep(sql::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept::folder
