#include "platform/linux/slot_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovaro::platform::linux_ {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr SlotPace kPace{500ms, 300ms};

// A share whose answers a test writes: `answer` sees how often a change of the screen was asked for.
struct ScriptedShare : ChangingPictures {
  std::function<Result<bool>(const ScriptedShare&)> answer;
  int changes_asked = 0;
  int newest = 0;  // which picture was taken last (0: none yet)
  std::vector<Clock::duration> waits;

  Result<bool> take(Clock::duration wait) override {
    waits.push_back(wait);
    auto took = answer(*this);
    if (took && *took) ++newest;
    return took;
  }
  void ask_for_change() override { ++changes_asked; }
};

struct SlotsRun {
  Status ended;
  std::vector<int> delivered;  // the picture handed over at each slot
  std::vector<Clock::time_point> paused_until;
};

// Runs the slots until `pauses` waits were made (the last one hears of a stop); nothing sleeps.
SlotsRun run(ScriptedShare& share, std::size_t pauses) {
  SlotsRun out;
  out.ended = deliver_in_slots(
      share, [&] { out.delivered.push_back(share.newest); },
      [&](Clock::time_point until) {
        out.paused_until.push_back(until);
        return out.paused_until.size() < pauses;
      },
      kPace);
  return out;
}

TEST(SlotPictures, AStillScreenGetsAFirstPictureByAChangeAndThenOneASlot) {
  // As a desktop that copies the screen only once it changed: nothing until our windows were redrawn
  // (twice here, the first redraw coming too early), one picture, then nothing more.
  ScriptedShare share;
  bool sent = false;
  share.answer = [&](const ScriptedShare& s) -> Result<bool> {
    if (s.changes_asked < 2 || sent) return false;
    sent = true;
    return true;
  };
  SlotsRun r = run(share, 2 + 6);
  ASSERT_TRUE(r.ended) << r.ended.error();
  EXPECT_EQ(share.changes_asked, 2) << "a change asked for after the first picture came";
  EXPECT_EQ(r.delivered, std::vector<int>(6, 1));
  // While no picture came, each take waited the change interval; then only a glance per slot.
  ASSERT_GE(share.waits.size(), 4u);
  EXPECT_EQ(share.waits[0], kPace.change_after);
  EXPECT_EQ(share.waits[2], kPace.change_after);
  EXPECT_EQ(share.waits[3], Clock::duration::zero());
  for (std::size_t i = 2; i + 1 < r.paused_until.size(); ++i) {
    EXPECT_EQ(r.paused_until[i + 1] - r.paused_until[i], kPace.interval) << "slot " << i;
  }
}

TEST(SlotPictures, ANewPictureReplacesTheRepeatedOne) {
  ScriptedShare share;
  int call = 0;
  // picture 1, a still screen for two slots, picture 2, still again
  share.answer = [&](const ScriptedShare&) -> Result<bool> {
    ++call;
    return call == 1 || call == 4;
  };
  SlotsRun r = run(share, 5);
  ASSERT_TRUE(r.ended) << r.ended.error();
  EXPECT_EQ(r.delivered, (std::vector<int>{1, 1, 1, 2, 2}));
  EXPECT_EQ(share.changes_asked, 0);
}

TEST(SlotPictures, AStreamThatEndsEndsTheSlotsWithItsText) {
  struct Case {
    const char* name;
    int pictures_before;  // taken before the stream ends
  };
  for (const Case& c : {Case{"before the first picture", 0}, Case{"after two slots", 2}}) {
    SCOPED_TRACE(c.name);
    ScriptedShare share;
    int call = 0;
    share.answer = [&](const ScriptedShare&) -> Result<bool> {
      if (call++ < c.pictures_before) return true;
      return fail("the shared screen's stream ended");
    };
    SlotsRun r = run(share, 100);
    ASSERT_FALSE(r.ended);
    EXPECT_EQ(r.ended.error(), "the shared screen's stream ended");
    EXPECT_EQ(r.delivered.size(), static_cast<std::size_t>(c.pictures_before));
  }
}

TEST(SlotPictures, AStopWhileAwaitingTheFirstPictureHandsNothingOver) {
  ScriptedShare share;
  share.answer = [](const ScriptedShare&) -> Result<bool> { return false; };
  SlotsRun r = run(share, 3);
  ASSERT_TRUE(r.ended) << r.ended.error();
  EXPECT_TRUE(r.delivered.empty());
  EXPECT_EQ(share.changes_asked, 3);
}

}  // namespace
}  // namespace ovaro::platform::linux_
