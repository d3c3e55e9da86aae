#pragma once
// How far the keeping of a student's unsent work (at a sign-out or another student's sign-in), or its return
// (at their sign-in), has gone, in bytes, for the pages to show while it runs. The total is what the files
// planned hold as the keeping or the return begins; a file counts once it is kept ("kept <place>") or
// written back ("returned <place>").
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/kept/files.h"
#include "db/kept/store.h"

namespace ovaro::db::kept::progress {

enum class Phase { Keeping, Returning };

// Told the phase, the bytes done so far and the bytes to do: (0, total) first, then after each file, and
// once the phase is done, (total, total) for a keeping and the bytes brought back for a return.
using KeepingProgress = std::function<void(Phase phase, std::uint64_t done_bytes, std::uint64_t total_bytes)>;

class FileCount {
 public:
  // Tells `progress` that nothing of `files` is done yet; with no files, `progress` is never told.
  FileCount(Phase phase, const std::vector<store::File>& files, KeepingProgress progress);

  // The hook for the kept files: `at_step` is told every step, and each file done is counted.
  files::StepHook counting(const files::StepHook& at_step);
  // The phase is done. A keeping has dealt with the whole total (a file left where it was counts as dealt
  // with); a return ends at the bytes it brought back, so that files still kept never show as back.
  void done() const;

 private:
  Phase phase_;
  KeepingProgress progress_;
  std::map<std::string, std::uint64_t, std::less<>> sizes_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ovaro::db::kept::progress
