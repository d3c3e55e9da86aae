#include "db/kept/progress.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace ovaro::db::kept::progress {

FileCount::FileCount(Phase phase, const std::vector<store::File>& files, KeepingProgress progress)
    : phase_(phase), progress_(std::move(progress)) {
  // Nothing to do is nothing to show: the pages hear of a keeping or a return only when there is one.
  if (files.empty()) progress_ = nullptr;
  if (!progress_) return;
  for (const auto& file : files) {
    sizes_[file.place.generic_string()] += file.size;
    total_ += file.size;
  }
  progress_(phase_, 0, total_);
}

files::StepHook FileCount::counting(const files::StepHook& at_step) {
  if (!progress_) return at_step;
  return [this, at_step](std::string_view step) {
    if (at_step) at_step(step);
    const std::string_view done_step = phase_ == Phase::Keeping ? "kept " : "returned ";
    if (!step.starts_with(done_step)) return;
    const auto size = sizes_.find(step.substr(done_step.size()));
    if (size == sizes_.end()) return;
    done_ = std::min(total_, done_ + size->second);
    progress_(phase_, done_, total_);
  };
}

void FileCount::done() const {
  if (progress_) progress_(phase_, phase_ == Phase::Keeping ? total_ : done_, total_);
}

}  // namespace ovaro::db::kept::progress
