#pragma once
// One program per data folder. The program that opens a data folder holds the folder's lock for as long
// as it runs; any other process that asks for it meanwhile learns so at once, before it has touched
// anything else in the folder. The lock is the kernel's lock on the file "ovaro.lock" in the folder: it
// ends with the process however the process ends, so a program that was killed leaves no lock behind.
#include <filesystem>
#include <optional>

#include "base/file.h"
#include "base/result.h"

namespace ovaro::base {

inline constexpr const char* kFolderLockFile = "ovaro.lock";

class FolderLock {
 public:
  // The lock of the existing `folder`, or none when another holds it (another process, or another
  // FolderLock of this process). The lock file is made, 0600, when missing; a link in its place is refused.
  // Failures: "lock data folder: <cause>".
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder);

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

  // Open for as long as the lock is held: its close lets the lock go.
  UniqueFd fd_;
};

}  // namespace ovaro::base
