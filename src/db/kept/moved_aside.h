#pragma once
// Folders of an earlier student that could not be removed are renamed beside the data directory's other
// folders, under a name that no command reads, so that nothing stops the next student's sign-in and nothing
// of the earlier student stays within reach of the next student's commands. Later starts and sign-ins try
// again to remove them; what still cannot be removed stays there, out of use.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/kept/files.h"

namespace ovaro::db::kept::moved_aside {

inline constexpr std::string_view kPrefix = "moved_aside.";

// Renames `data_dir`/`folder` to a new "moved_aside.<folder>.<n>" of the data directory (a rename within
// one folder, which needs no right on the folder's own content) and makes an empty `folder` in its place.
// Answers the new name, or the system's text when the rename fails (the folder is then where it was).
Result<std::filesystem::path> move_aside(const std::filesystem::path& data_dir, std::string_view folder);

// First puts back, where nothing is yet, what a folder moved aside holds that is needed at its place (below the data
// directory, as rows name it): each place `sparing` spares (its putting back failed), and each file at a place
// `sparing` takes that is not sealed (moved aside before the keeping saw it). Then tries to remove everything moved
// aside but kept folders (db/kept/folder.h removes those once no row names a copy in them) and folders that still
// hold such a thing. One pass of db/kept/removal.h: the data directory and every folder moved aside are walked whole
// first, and a walk that fails removes nothing. A failure is no error, the rest is tried again next time.
void remove_moved_aside(const std::filesystem::path& data_dir, const files::Sparing& sparing);

}  // namespace ovaro::db::kept::moved_aside
