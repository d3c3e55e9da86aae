#pragma once
// The pages' view of the keeping of unsent work while a sign-out or another student's sign-in runs, and of
// its return at the student's sign-in: the event "kept-work-progress" with {"phase":"keeping" or
// "returning","done_bytes":n,"total_bytes":n}, at most one every 100 ms however fast the files go, and
// always the first and the last of each phase, so that the share shown moves on without the window's main
// thread being flooded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "db/kept/progress.h"
#include "platform/shell.h"

namespace ovaro::app {

class KeptWorkProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kEvery{100};

  explicit KeptWorkProgress(platform::App& app, Clock now = std::chrono::steady_clock::now)
      : app_(app), now_(std::move(now)) {}

  using Phase = db::kept::progress::Phase;

  // Told the bytes done so far of the bytes to do in `phase`; emits a phase's first, its end, and between them
  // when the last event is old enough.
  void operator()(Phase phase, std::uint64_t done_bytes, std::uint64_t total_bytes);
  // For the sign-out and sign-in commands: a progress that tells this one.
  db::kept::progress::KeepingProgress told() {
    return [this](Phase phase, std::uint64_t done, std::uint64_t total) { (*this)(phase, done, total); };
  }

 private:
  platform::App& app_;
  Clock now_;
  std::optional<Phase> phase_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  bool ended_ = false;
};

}  // namespace ovaro::app
