#pragma once
// How far the keeping of a student's unsent work has gone, in bytes, for the pages to show while a sign-out
// or another student's sign-in runs. The total is what the files at the attempts' places hold as the keeping
// begins; a file counts once the kept files report it kept ("kept <place>").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/kept_files.h"

namespace ovaro::db::kept_progress {

// Told the bytes kept so far and the bytes to keep: (0, total) first, then after each file, and (total, total)
// once the keeping is done.
using KeepingProgress = std::function<void(std::uint64_t done_bytes, std::uint64_t total_bytes)>;

class KeepingCount {
 public:
  // Measures the files of `attempt_ids` below `data_dir` and tells `keeping` that nothing is kept yet; with
  // no attempts, `keeping` is never told.
  KeepingCount(const std::filesystem::path& data_dir, const std::vector<std::string>& attempt_ids,
               KeepingProgress keeping);

  // The hook for the kept files: `at_step` is told every step, and each file kept is counted.
  kept_files::StepHook counting(const kept_files::StepHook& at_step);
  // The keeping is done: the whole total is kept (a file left where it was counts as dealt with).
  void done() const;

 private:
  std::filesystem::path data_dir_;
  KeepingProgress keeping_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ovaro::db::kept_progress
