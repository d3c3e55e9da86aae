#pragma once
// Folders of an earlier student that could not be removed are renamed beside the data directory's other
// folders, under a name that no command reads, so that nothing stops the next student's sign-in and nothing
// of the earlier student stays within reach of the next student's commands. Later starts and sign-ins try
// again to remove them; what still cannot be removed stays there, out of use.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::db::kept::moved_aside {

inline constexpr std::string_view kPrefix = "moved_aside.";

// Renames `data_dir`/`folder` to a new "moved_aside.<folder>.<n>" of the data directory (a rename within
// one folder, which needs no right on the folder's own content) and makes an empty `folder` in its place.
// Answers the new name, or the system's text when the rename fails (the folder is then where it was).
Result<std::filesystem::path> move_aside(const std::filesystem::path& data_dir, std::string_view folder);

// First puts each of the `spared` places still in a folder moved aside (its putting back failed) back to its place
// where nothing is yet. Then tries to remove everything moved aside but kept folders (db/kept/folder.h removes those
// once no row names a copy in them) and folders that hold one of the `spared` places (below the data directory, as rows
// name them) where it was moved aside with its folder. One pass of db/kept/removal.h: the data directory and every
// folder moved aside are walked whole first, and a walk that fails removes nothing. A failure is no error, the rest is
// tried again next time.
void remove_moved_aside(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& spared);

}  // namespace ovaro::db::kept::moved_aside
