#pragma once
// Puts a fresh tree in place of the install folder. Where the file system can exchange two names in one
// step, it does: at every instant the install folder's name holds either the whole old tree or the whole
// new one, so a process killed mid-way leaves a runnable program. Elsewhere the old tree moves to
// "<install>.old" and the new one into its place, and a failure of the second move puts the old one back.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace ovaro::updater {

struct SwapOptions {
  // Called after each completed step ("ready" before the trees move, then "exchanged", "old-kept";
  // without an exchange "old-moved", "new-moved"). A failure is taken as a failure of that step and undone like one.
  std::function<Status(std::string_view step)> after_step;
  bool exchange = true;  // false: two renames even where an exchange is possible
};

// `fresh` must be on the same file system as `install`. Afterwards the old tree is at "<install>.old"
// (a previous one there is removed first).
Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh,
               const SwapOptions& options = {});

std::filesystem::path old_tree_of(const std::filesystem::path& install);

}  // namespace ovaro::updater
