#include "app/kept_work_progress.h"

namespace ovaro::app {

void KeptWorkProgress::operator()(std::uint64_t done_bytes, std::uint64_t total_bytes) {
  const bool end = done_bytes >= total_bytes;
  const auto now = now_();
  if (end ? ended_ : last_ && now - *last_ < kEvery) return;
  last_ = now;
  ended_ = end;
  base::json::Ordered payload = base::json::Ordered::object();
  payload["phase"] = "keeping";
  payload["done_bytes"] = done_bytes;
  payload["total_bytes"] = total_bytes;
  app_.emit("kept-work-progress", payload);
}

}  // namespace ovaro::app
