// The window lockdown, key blocking and the focus guard against the doubles of the window and the
// keyboard guard.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "lockdown/focus_guard.h"
#include "lockdown/keyboard.h"
#include "lockdown/window.h"
#include "platform/fake/app.h"
#include "platform/fake/exam_desktop.h"
#include "testing/eventually.h"

namespace ovaro::lockdown {
namespace {

using platform::fake::FakeApp;
using platform::fake::FakeWindow;

// A window whose shell refuses one operation, and counts how often it was brought to the front.
class ShellWindow : public FakeWindow {
 public:
  Status maximize() override { return refuse("maximize") ? Status(fail("no maximize")) : FakeWindow::maximize(); }
  Status set_fullscreen(bool on) override {
    return refuse("fullscreen") ? Status(fail("no fullscreen")) : FakeWindow::set_fullscreen(on);
  }
  Status set_always_on_top(bool on) override {
    return refuse("above") ? Status(fail("no above")) : FakeWindow::set_always_on_top(on);
  }
  Status set_resizable(bool on) override {
    return refuse("resizable") ? Status(fail("no resizable")) : FakeWindow::set_resizable(on);
  }
  Status set_minimizable(bool on) override {
    return refuse("minimizable") ? Status(fail("no minimizable")) : FakeWindow::set_minimizable(on);
  }
  Status set_focus() override {
    ++focus_requests;
    return FakeWindow::set_focus();
  }

  std::string refused;
  std::atomic<int> focus_requests{0};

 private:
  bool refuse(const char* what) const { return refused == what; }
};

class ShellApp : public FakeApp {
 public:
  platform::Window* window(std::string_view label) override { return has_main && label == "main" ? &main : nullptr; }
  ShellWindow main;
  bool has_main = true;
};

// The window's settings as one line: maximized, fullscreen, above, resizable, minimizable.
std::string settings(const FakeWindow& w) {
  std::string line;
  for (bool on : {w.maximized, w.fullscreen, w.always_on_top, w.resizable, w.minimizable}) line += on ? '1' : '0';
  return line;
}

TEST(WindowLockdown, EnterLocksTheWindowAndExitUnlocksIt) {
  ShellApp app;
  WindowBefore before;
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  EXPECT_EQ(settings(app.main), "11100");
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_EQ(settings(app.main), "00011");
}

// The end of the exam gives the window back the state it had before its start: the start's maximize and
// the lockdown both change it, and either may come first or twice.
TEST(WindowLockdown, ExitGivesBackTheWindowAsItWasBeforeTheExam) {
  using Size = std::pair<int, int>;
  struct Row {
    const char* what;
    bool maximized_before;
    bool maximized_by_the_start;  // the start's maximize_window before the lockdown
    bool entered_twice;
    bool window_manager_resizes;
    bool maximized_after;
    Size size_after;
    bool logged;  // a size that did not come back is logged, and the exit still succeeds
  } rows[] = {
      {"a window of its own size", false, true, false, true, false, {1200, 760}, false},
      {"a window of its own size, lockdown alone", false, false, false, true, false, {1200, 760}, false},
      {"a window of its own size, lockdown entered again", false, true, true, true, false, {1200, 760}, false},
      {"a maximized window", true, true, false, true, true, {1440, 900}, false},
      {"a size the window manager does not give back", false, true, false, false, false, {1440, 900}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::LogCapture lines;
    ShellApp app;
    WindowBefore before;
    app.main.maximized = row.maximized_before;
    if (row.maximized_before) app.main.size = app.main.screen;
    if (row.maximized_by_the_start) {
      ASSERT_TRUE(maximize_window(app, before));
    }
    ASSERT_TRUE(enter_exam_lockdown(app, before));
    if (row.entered_twice) {
      ASSERT_TRUE(enter_exam_lockdown(app, before));
    }
    EXPECT_EQ(app.main.size, app.main.screen);
    app.main.resizes = row.window_manager_resizes;

    ASSERT_TRUE(exit_exam_lockdown(app, before));
    EXPECT_FALSE(app.main.fullscreen);
    EXPECT_EQ(app.main.maximized, row.maximized_after);
    EXPECT_EQ(app.main.size, row.size_after);
    bool logged = false;
    for (const auto& line : lines.lines())
      logged = logged || line.find("the window was 1200x760 before the exam and the window manager left it 1440x900") !=
                             std::string::npos;
    EXPECT_EQ(logged, row.logged);
  }
}

// A second end of the exam has nothing to give back: the window stays as the student has made it since.
TEST(WindowLockdown, TheStateBeforeIsGivenBackOnce) {
  ShellApp app;
  WindowBefore before;
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  app.main.size = {1300, 800};
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_EQ(app.main.size, std::make_pair(1300, 800));

  // The next exam takes the window as it is then.
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_EQ(app.main.size, std::make_pair(1300, 800));
}

// An exam that is not supervised maximizes the window at its start and has no lockdown to end: what its
// start took is not the next exam's to give back, whatever the student did to the window in between.
TEST(WindowLockdown, TheNextExamGivesBackTheWindowAsItWasJustBeforeIt) {
  ShellApp app;
  WindowBefore before;
  ASSERT_TRUE(maximize_window(app, before));  // the unsupervised exam, 1200x760 before it
  ASSERT_TRUE(app.main.unmaximize());
  ASSERT_TRUE(app.main.resize(1000, 640));

  ASSERT_TRUE(maximize_window(app, before));
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_FALSE(app.main.maximized);
  EXPECT_EQ(app.main.size, std::make_pair(1000, 640));
}

TEST(WindowLockdown, AStartTriedAgainKeepsTheWindowAsItWasBeforeTheFirstTry) {
  ShellApp app;
  WindowBefore before;
  ASSERT_TRUE(maximize_window(app, before));  // a start that failed after maximizing, 1200x760 before it
  ASSERT_TRUE(maximize_window(app, before));
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_FALSE(app.main.maximized);
  EXPECT_EQ(app.main.size, std::make_pair(1200, 760));
}

TEST(WindowLockdown, WithoutTheMainWindowNothingChanges) {
  ShellApp app;
  app.has_main = false;
  WindowBefore before;
  for (auto* command : {&maximize_window, &enter_exam_lockdown, &exit_exam_lockdown}) {
    auto outcome = (*command)(app, before);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "main window not found");
  }
  EXPECT_FALSE(app.main.maximized);
  EXPECT_FALSE(app.main.fullscreen);
  EXPECT_TRUE(app.main.minimizable);
}

// Asking is not getting: on a desktop without a window manager the window never becomes full screen.
TEST(WindowLockdown, AFullScreenNeverReachedFailsOnceTheOtherSettingsAreMade) {
  ShellApp app;
  app.main.window_manager = false;
  WindowBefore before;
  auto entered = enter_exam_lockdown(app, before);
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error(), "set_fullscreen: the window manager did not make the window full screen");
  EXPECT_EQ(settings(app.main), "11100");
}

// A window manager that applies the maximize first and the full screen later, while the lockdown waits
// (Openbox): the maximized window is short of the screen by its title bar. A window that may not be
// resized keeps the size it has when told so, so that comes only once the window is full screen.
TEST(WindowLockdown, ResizingIsTurnedOffOnceTheWindowIsFullScreen) {
  class LateFullScreen : public FakeWindow {
   public:
    Status maximize() override {
      maximized = true;
      size = {screen.first, screen.second - 19};
      return {};
    }
    Status set_fullscreen(bool on) override {
      asked = on;
      return on ? Status() : FakeWindow::set_fullscreen(false);
    }
    bool wait_state(const std::function<bool(const platform::WindowState&)>& reached,
                    std::chrono::milliseconds limit) override {
      if (asked) (void)FakeWindow::set_fullscreen(true);
      return FakeWindow::wait_state(reached, limit);
    }
    Status set_resizable(bool on) override {
      if (!on) fixed_at = size;
      return FakeWindow::set_resizable(on);
    }
    bool asked = false;
    std::pair<int, int> fixed_at;
  };
  class LateApp : public FakeApp {
   public:
    platform::Window* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
    LateFullScreen main;
  };
  LateApp app;
  WindowBefore before;
  ASSERT_TRUE(maximize_window(app, before));
  ASSERT_TRUE(enter_exam_lockdown(app, before));
  EXPECT_EQ(settings(app.main), "11100");
  EXPECT_EQ(app.main.fixed_at, app.main.screen);
  ASSERT_TRUE(exit_exam_lockdown(app, before));
  EXPECT_EQ(settings(app.main), "00011");
  EXPECT_EQ(app.main.size, std::make_pair(1200, 760));
}

TEST(WindowLockdown, ARefusedStepStopsTheRestAndKeepsTheStepsBefore) {
  struct Row {
    const char* refused;
    const char* enter_error;  // nullptr: entering succeeds
    bool fullscreen_after_enter, above_after_enter, minimizable_after_enter;
  } rows[] = {
      {"maximize", nullptr, true, true, false},  // the one step whose failure is ignored
      {"fullscreen", "set_fullscreen: no fullscreen", false, false, true},
      {"above", "set_always_on_top: no above", true, false, true},
      {"resizable", "set_resizable: no resizable", true, true, true},
      {"minimizable", "set_minimizable: no minimizable", true, true, true},
  };
  for (const auto& row : rows) {
    ShellApp app;
    app.main.refused = row.refused;
    WindowBefore before;
    auto entered = enter_exam_lockdown(app, before);
    if (row.enter_error) {
      ASSERT_FALSE(entered) << row.refused;
      EXPECT_EQ(entered.error(), row.enter_error);
    } else {
      EXPECT_TRUE(entered) << row.refused;
    }
    EXPECT_EQ(app.main.fullscreen, row.fullscreen_after_enter) << row.refused;
    EXPECT_EQ(app.main.always_on_top, row.above_after_enter) << row.refused;
    EXPECT_EQ(app.main.minimizable, row.minimizable_after_enter) << row.refused;
  }

  ShellApp app;
  app.main.refused = "maximize";
  WindowBefore before;
  auto maximized = maximize_window(app, before);
  ASSERT_FALSE(maximized);
  EXPECT_EQ(maximized.error(), "maximize: no maximize");

  // Leaving stops at its first refused step too: minimizable comes back first, full screen goes last.
  ShellApp locked;
  WindowBefore locked_before;
  ASSERT_TRUE(enter_exam_lockdown(locked, locked_before));
  locked.main.refused = "above";
  auto left = exit_exam_lockdown(locked, locked_before);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "set_always_on_top: no above");
  EXPECT_TRUE(locked.main.minimizable);
  EXPECT_TRUE(locked.main.resizable);
  EXPECT_TRUE(locked.main.fullscreen);
}

class KeyBlocking : public ::testing::Test {
 protected:
  void SetUp() override { keyboard::HOOK_ACTIVE = false; }
  void TearDown() override { keyboard::HOOK_ACTIVE = false; }

  ShellApp app;
  platform::fake::FakeKeyboardGuard guard;
};

TEST_F(KeyBlocking, HeldKeyboardDropsBlockedKeysUntilStopped) {
  ASSERT_TRUE(keyboard::install(app, guard));
  EXPECT_TRUE(keyboard::HOOK_ACTIVE.load());
  EXPECT_TRUE(guard.wanted());
  EXPECT_TRUE(guard.dropped({XK_h, true, false, false, false}));
  EXPECT_FALSE(guard.dropped({XK_h, false, false, false, false}));

  // A second start while blocking is on leaves the one hold as it is.
  ASSERT_TRUE(keyboard::install(app, guard));
  EXPECT_EQ(guard.holds(), 1);

  // The stop command only clears the flag: from then on every key passes, even before the grab is let go.
  keyboard::HOOK_ACTIVE = false;
  EXPECT_FALSE(guard.dropped({XK_h, true, false, false, false}));
  EXPECT_FALSE(guard.wanted());

  ASSERT_TRUE(keyboard::install(app, guard));
  EXPECT_EQ(guard.holds(), 2);
}

TEST_F(KeyBlocking, AKeyboardThatCannotBeTakenIsAnsweredAndTriedAgainLater) {
  guard.hold_result = fail("another program holds the keyboard");
  auto started = keyboard::install(app, guard);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "failed to grab the keyboard: another program holds the keyboard");
  EXPECT_FALSE(keyboard::HOOK_ACTIVE.load());

  guard.hold_result = {};
  EXPECT_TRUE(keyboard::install(app, guard));
  EXPECT_EQ(guard.holds(), 2);
  EXPECT_TRUE(keyboard::HOOK_ACTIVE.load());
}

// Threads of this process running the focus guard, by the name the guard gives its thread.
int guard_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    count += name == "focus-guard";
  }
  return count;
}

class FocusGuard : public ::testing::Test {
 protected:
  void SetUp() override { focus_guard::GUARD_ACTIVE = false; }
  // Ends the guard while it sleeps, and waits until its thread is gone, so that it cannot reach the app
  // after the test.
  void TearDown() override {
    focus_guard::GUARD_ACTIVE = false;
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(testing::eventually([&] { return guard_threads() == 0; }));
  }

  // One period of the guard: it wakes, looks, and sleeps again.
  void tick() {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }

  ShellApp app;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
};

TEST_F(FocusGuard, BringsTheWindowBackOnlyFromAnotherProgram) {
  struct Case {
    const char* what;
    platform::FrontWindow front;
    int requests;
  };
  const Case cases[] = {
      {"the exam window, or a dialog of the program's own, is in front", platform::FrontWindow::own, 0},
      {"no window is active", platform::FrontWindow::none, 0},
      {"another program's window is in front", platform::FrontWindow::other, 1},
  };
  ASSERT_TRUE(focus_guard::start(app, clock));
  for (const auto& c : cases) {
    app.front = c.front;
    const int before = app.main.focus_requests.load();
    tick();
    EXPECT_EQ(app.main.focus_requests.load() - before, c.requests) << c.what;
  }
  tick();
  EXPECT_EQ(app.main.focus_requests.load(), 2) << "asked again every period while another program stays in front";
}

TEST_F(FocusGuard, StartsOneThreadAndEndsAtItsNextWakeUpAfterTheStop) {
  app.front = platform::FrontWindow::other;
  ASSERT_TRUE(focus_guard::start(app, clock));
  ASSERT_TRUE(focus_guard::start(app, clock));
  tick();
  tick();
  EXPECT_EQ(app.main.focus_requests.load(), 2) << "one request a period: a second thread would double them";
  EXPECT_EQ(clock->sleepers(), 1u);

  EXPECT_EQ(guard_threads(), 1);
  focus_guard::GUARD_ACTIVE = false;
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(testing::eventually([&] { return guard_threads() == 0; }));
  EXPECT_EQ(app.main.focus_requests.load(), 2) << "a stopped guard does not act on its last wake-up";
}

}  // namespace
}  // namespace ovaro::lockdown
