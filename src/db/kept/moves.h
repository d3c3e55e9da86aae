#pragma once
// How the kept store puts a thing at a new name below the data directory so that the name holds through a power
// cut: written whole under another name that then replaces it, or moved as it is (a rename reads nothing), never
// over something nor through a link on the way, the folders made 0700 where missing and synced. Where the kept
// folder is a file system of its own, a move into it or out of it is a copy, checked whole (db/kept/copy_across.h), and
// the thing copied goes after. Also the modes the program may mend to read or move a thing of its own.
#include <expected>
#include <filesystem>
#include <optional>
#include <set>

#include "base/confined.h"
#include "base/result.h"
#include "db/kept/copy_across.h"

namespace ovaro::db::kept::moves {

// Adds `wanted` to the mode of the thing at `path` where it lacks them and is the program's own, whose mode the
// program may mend. Answers the mode it was found with, to be given back, or none when nothing changed.
std::optional<std::filesystem::perms> mend_mode(const std::filesystem::path& path, std::filesystem::perms wanted);

// The mode `found` (mend_mode's answer) given back to the thing at `path`; a failure is logged.
void give_mode_back(const std::filesystem::path& path, const std::optional<std::filesystem::perms>& found);

// The folder's names made to hold through a power cut. Errors: the system's text.
Status sync_folder(const std::filesystem::path& folder);

// The folders below the data directory whose own names a run of writes has already synced into their parents.
using PlacedFolders = std::set<std::filesystem::path>;

// `relative` (below the data directory) written by `fill` under a new name that then replaces it, its folders
// made 0700 where missing, and its folder and those above it synced so that the name holds. Errors: the system's
// text, or what `fill` fails with.
Status write_whole(const std::filesystem::path& data_dir, const std::filesystem::path& relative,
                   const base::confined::Folder::Fill& fill, PlacedFolders* placed = nullptr);

// A move as it is that did not happen, and why: the thing is where it was. It is `denied` when the kept folder is
// on another file system, which takes the thing only as a copy, and the program may not read the thing to copy it.
using Moved = std::expected<void, copy_across::NotCopied>;

// The thing kept as it is at `from` moved to `to` (both below the data directory) with the mode it was found with:
// a folder moves into another folder only where it can be written (its ".." changes), so one that cannot is given
// its owner's write for the move, where the program may, and its mode back after it.
Moved move_as_it_is(const std::filesystem::path& data_dir, const std::filesystem::path& from,
                    const std::filesystem::path& to, PlacedFolders* placed = nullptr);

}  // namespace ovaro::db::kept::moves
