#include "app/kept_work_progress.h"

namespace ovaro::app {

void KeptWorkProgress::operator()(Phase phase, std::uint64_t done_bytes, std::uint64_t total_bytes) {
  // A phase of its own starts afresh: its first event is shown whatever the last one of the other was.
  if (phase_ != phase) {
    phase_ = phase;
    last_.reset();
    ended_ = false;
  }
  const bool end = done_bytes >= total_bytes;
  const auto now = now_();
  if (end ? ended_ : last_ && now - *last_ < kEvery) return;
  last_ = now;
  ended_ = end;
  base::json::Ordered payload = base::json::Ordered::object();
  payload["phase"] = phase == Phase::Keeping ? "keeping" : "returning";
  payload["done_bytes"] = done_bytes;
  payload["total_bytes"] = total_bytes;
  app_.emit("kept-work-progress", payload);
}

}  // namespace ovaro::app
