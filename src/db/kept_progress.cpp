#include "db/kept_progress.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/kept_work.h"

namespace ovaro::db::kept_progress {
namespace {

namespace fs = std::filesystem;

// The bytes of the regular file at `path`, or of the regular files at any depth below the folder there; links
// are not followed, as the kept files do not follow them.
std::uint64_t bytes_at(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code sized;
    if (it->is_regular_file(sized) && !it->is_symlink(sized)) total += it->file_size(sized);
  }
  return total;
}

}  // namespace

KeepingCount::KeepingCount(const fs::path& data_dir, const std::vector<std::string>& attempt_ids,
                           KeepingProgress keeping)
    : data_dir_(data_dir), keeping_(std::move(keeping)) {
  // Nothing to keep is nothing to show: the pages hear of a keeping only when there is one.
  if (attempt_ids.empty()) keeping_ = nullptr;
  if (!keeping_) return;
  for (const auto& attempt : attempt_ids) {
    for (const auto& place : kept_work::file_places(attempt)) total_ += bytes_at(data_dir_ / place);
  }
  keeping_(0, total_);
}

kept_files::StepHook KeepingCount::counting(const kept_files::StepHook& at_step) {
  if (!keeping_) return at_step;
  return [this, at_step](std::string_view step) {
    if (at_step) at_step(step);
    constexpr std::string_view kKept = "kept ";
    if (!step.starts_with(kKept)) return;
    done_ = std::min(total_, done_ + bytes_at(data_dir_ / step.substr(kKept.size())));
    keeping_(done_, total_);
  };
}

void KeepingCount::done() const {
  if (keeping_) keeping_(total_, total_);
}

}  // namespace ovaro::db::kept_progress
