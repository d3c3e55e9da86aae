#include "platform/linux/slot_pictures.h"

#include <algorithm>
#include <optional>

namespace ovaro::platform::linux_ {

Status deliver_in_slots(ChangingPictures& pictures, const std::function<void()>& deliver,
                        const std::function<bool(std::chrono::steady_clock::time_point)>& pause_until, SlotPace pace) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> next_slot;  // once a picture was handed over
  for (;;) {
    auto took = pictures.take(next_slot ? Clock::duration::zero() : pace.change_after);
    if (!took) return fail(took.error());
    const auto now = Clock::now();
    if (!*took && !next_slot) {
      pictures.ask_for_change();
      if (!pause_until(now)) return {};  // only to hear of a stop
      continue;
    }
    deliver();
    // A slot that came late moves the next ones on rather than crowding pictures after it.
    next_slot = next_slot ? std::max(*next_slot + pace.interval, now) : now + pace.interval;
    if (!pause_until(*next_slot)) return {};
  }
}

}  // namespace ovaro::platform::linux_
