#pragma once
// One picture a slot from a screen share that sends a picture only when the screen changed. A desktop
// that tracks what changed (wlroots drawing with a GPU) copies the screen for a share only once something
// on it changed since its last copy, the share's first copy too: a student reading a question on a still
// screen is still recorded at the recording's rate, and the start does not wait for the screen to change.
#include <chrono>
#include <functional>

#include "base/result.h"

namespace ovaro::platform::linux_ {

// A share's pictures as the slots take them.
class ChangingPictures {
 public:
  virtual ~ChangingPictures() = default;
  // Takes the newest picture the share sent since the last take, waiting up to `wait` (a glance at the
  // least): true when one came, false when none did. Fails when the stream failed or ended.
  virtual Result<bool> take(std::chrono::steady_clock::duration wait) = 0;
  // Changes something on the screen, so that the desktop sends a picture of it.
  virtual void ask_for_change() = 0;
};

struct SlotPace {
  std::chrono::steady_clock::duration interval;
  // How long a first picture is waited for before a change is asked for again.
  std::chrono::steady_clock::duration change_after;
};

// Until `pause_until` (the wait for the next slot) answers false for a stop, or the share fails: the first
// picture, asking for a change of the screen while none comes, then one picture a slot handed to
// `deliver`, the newest one taken or else the last one again. The share's failure is the answer.
Status deliver_in_slots(ChangingPictures& pictures, const std::function<void()>& deliver,
                        const std::function<bool(std::chrono::steady_clock::time_point)>& pause_until, SlotPace pace);

}  // namespace ovaro::platform::linux_
