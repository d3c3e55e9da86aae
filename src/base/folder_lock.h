#pragma once
// One program per data folder. The program that opens a data folder holds the folder's lock for as long
// as it runs; any other process that asks for it meanwhile learns so at once, before it has touched
// anything else in the folder. The lock is the kernel's lock on the folder itself, which no name inside it
// can swap: deleting or replacing a file in the folder does not let a second program in. The file
// "ovaro.lock" in the folder is locked too, as earlier releases locked it alone. Both locks end with the
// process however the process ends, so a program that was killed leaves no lock behind.
#include <filesystem>
#include <optional>

#include "base/file.h"
#include "base/result.h"

namespace ovaro::base {

inline constexpr const char* kFolderLockFile = "ovaro.lock";

class FolderLock {
 public:
  // The lock of the existing `folder`, or none when another holds it (another process, or another
  // FolderLock of this process). The lock file is made, 0600, when missing; anything else in its place (a
  // link, a pipe, a folder, a file with a second name or of another account) is moved aside to
  // "ovaro.lock.moved-<n>" and a new file made, and what earlier starts moved aside is removed first, so that
  // one is kept at most. Failures: "lock data folder: <cause>".
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder);

 private:
  FolderLock(UniqueFd folder, UniqueFd file) : folder_(std::move(folder)), file_(std::move(file)) {}

  // Open for as long as the lock is held: their close lets the lock go.
  UniqueFd folder_;
  UniqueFd file_;
};

}  // namespace ovaro::base
