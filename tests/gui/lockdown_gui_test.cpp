// The exam lockdown in the real window under a private Xvfb with a small window manager the test runs
// itself: the window states the manager applies, hide and minimize requests while locked, and the
// keyboard grab that keeps the desktop's shortcuts from the manager. Keys are sent with XTest to this
// Xvfb only.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "base/pause.h"
#include "exam_page_app.h"
#include "lockdown/focus_guard.h"
#include "lockdown/keyboard.h"
#include "lockdown/window.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/keyboard_grab.h"
#include "platform/linux/web_window.h"
#include "test_desktop.h"
#include "testing/main_loop.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace ovaro::platform::linux_ {
namespace {

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::Xvfb>();
    desktop_ = std::make_unique<testing::TestDesktop>();  // before GTK: it readies Xlib for threads
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    desktop_.reset();
    xvfb_.reset();
  }

  static testing::TestDesktop& desktop() { return *instance->desktop_; }

  static DesktopEnvironment* instance;

 private:
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<testing::TestDesktop> desktop_;
};

DesktopEnvironment* DesktopEnvironment::instance = nullptr;
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(DesktopEnvironment::instance = new DesktopEnvironment);

using testing::pump_until;

GtkApp& app() { return exam_page_app(); }
WebWindow& main_window() { return exam_page_window(); }

GdkWindowState state() {
  GdkWindow* gdk = gtk_widget_get_window(main_window().widget());
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

using State = testing::TestDesktop::State;
bool wm_holds(State state) { return DesktopEnvironment::desktop().active_window_is(state); }

// Shown as the X server itself tells, not merely asked to be.
bool on_screen() {
  GdkWindow* gdk = gtk_widget_get_window(main_window().widget());
  return gdk && gdk_window_is_viewable(gdk) && !(state() & GDK_WINDOW_STATE_ICONIFIED) &&
         DesktopEnvironment::desktop().active_window_viewable();
}

// Shows the window and waits until the window manager made it the active one.
void show_and_activate() {
  ASSERT_TRUE(main_window().show());
  ASSERT_TRUE(pump_until([] { return on_screen() && main_window().is_focused(); }));
}

std::pair<int, int> window_size() {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(main_window().widget()), &width, &height);
  return {width, height};
}

class LockdownInAWindow : public ::testing::Test {
 protected:
  // Runs a lockdown step as its command does, on a task thread while the main loop runs: it waits for the
  // window manager's answer, which reaches the window on the main thread.
  Status in_a_task(Status (*step)(platform::App&, lockdown::WindowBefore&)) {
    auto running = std::async(std::launch::async, [this, step] { return step(app(), before_exam_); });
    pump_until([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return running.get();
  }

  Status enter_lockdown() { return in_a_task(&lockdown::enter_exam_lockdown); }
  Status exit_lockdown() { return in_a_task(&lockdown::exit_exam_lockdown); }

 private:
  // The student's window before the exam, as the commands keep it between the lockdown's start and end;
  // each test's own, so that none gives back what another took.
  lockdown::WindowBefore before_exam_;
};

TEST_F(LockdownInAWindow, LockedWindowIsFullScreenAndStaysOnScreen) {
  show_and_activate();
  // The student's own size, smaller than the screen, which the window manager has applied.
  gtk_window_resize(GTK_WINDOW(main_window().widget()), 1100, 700);
  ASSERT_TRUE(pump_until([] { return main_window().state().width == 1100 && main_window().state().height == 700; }));
  auto entered = enter_lockdown();
  ASSERT_TRUE(entered) << entered.error();
  ASSERT_TRUE(pump_until([] { return wm_holds(State::fullscreen) && wm_holds(State::above); }));
  int width = 0, height = 0;
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(main_window().widget()), &width, &height);
    return width == 1920 && height == 1080;
  })) << width
      << "x" << height;
  // Resizing goes off on the main thread after the lockdown's answer, once the window is full screen: the
  // size the window keeps is the screen's.
  ASSERT_TRUE(pump_until([] { return !gtk_window_get_resizable(GTK_WINDOW(main_window().widget())); }));
  int kept_width = 0, kept_height = 0;
  gtk_window_get_default_size(GTK_WINDOW(main_window().widget()), &kept_width, &kept_height);
  EXPECT_EQ(std::make_pair(kept_width, kept_height), std::make_pair(1920, 1080));

  // A hide request is ignored; a minimize by the window manager is undone.
  ASSERT_TRUE(main_window().hide());
  gtk_window_iconify(GTK_WINDOW(main_window().widget()));
  ASSERT_TRUE(pump_until([] { return DesktopEnvironment::desktop().minimized() > 0; }));
  ASSERT_TRUE(pump_until([] { return on_screen(); }));
  EXPECT_TRUE(gtk_widget_get_visible(main_window().widget()));

  // The end of the exam gives the window back as the student had it: neither maximized nor larger.
  ASSERT_TRUE(exit_lockdown());
  ASSERT_TRUE(pump_until([] { return !wm_holds(State::fullscreen) && !wm_holds(State::above); }));
  // The exit waits only so long for the window manager; on a busy machine the size may come later.
  (void)pump_until([] {
    return !wm_holds(State::maximized) && !(state() & GDK_WINDOW_STATE_MAXIMIZED) &&
           window_size() == std::make_pair(1100, 700);
  });
  EXPECT_FALSE(wm_holds(State::maximized)) << "the window stays maximized";
  EXPECT_FALSE(state() & GDK_WINDOW_STATE_MAXIMIZED);
  EXPECT_EQ(window_size(), std::make_pair(1100, 700));
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(main_window().widget())));

  // Unlocked, a hide request hides it again.
  ASSERT_TRUE(main_window().hide());
  ASSERT_TRUE(pump_until([] { return (state() & GDK_WINDOW_STATE_WITHDRAWN) != 0; }));
}

// A desktop whose window manager does not act on the request (or that has none) leaves the window as it
// was: the lockdown says so instead of reporting a full screen that never came, and the window still
// gets the other settings.
TEST_F(LockdownInAWindow, AFullScreenTheWindowManagerNeverGaveFailsTheLockdown) {
  show_and_activate();
  auto& wm = DesktopEnvironment::desktop();
  wm.ignore_state_requests(true);
  auto entered = enter_lockdown();
  ASSERT_FALSE(entered) << "the lockdown reported full screen while the window manager ignored the request";
  EXPECT_EQ(entered.error(), "set_fullscreen: the window manager did not make the window full screen");
  EXPECT_FALSE(state() & GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_FALSE(wm_holds(State::fullscreen));
  // The settings asked for before the check are in place.
  EXPECT_FALSE(main_window().is_minimizable());
  ASSERT_TRUE(pump_until([] { return !gtk_window_get_resizable(GTK_WINDOW(main_window().widget())); }));

  wm.ignore_state_requests(false);
  ASSERT_TRUE(exit_lockdown());
  ASSERT_TRUE(pump_until([] { return main_window().is_minimizable(); }));
}

TEST_F(LockdownInAWindow, ShortcutsNeverReachTheWindowManagerWhileKeysAreBlocked) {
  show_and_activate();
  std::vector<guint> reached;  // what the window's widgets get after the guard
  auto& wm = DesktopEnvironment::desktop();

  // The control: without key blocking the manager gets Alt+Tab.
  const int tabs = wm.seen(XK_Tab), hides = wm.seen(XK_h), marks = wm.seen(XK_F12);
  DesktopEnvironment::desktop().press({XK_Alt_L, XK_Tab});
  ASSERT_TRUE(pump_until([&] { return wm.seen(XK_Tab) == tabs + 1; }));

  auto guard = make_keyboard_grab();
  lockdown::keyboard::HOOK_ACTIVE = false;
  auto installed = lockdown::keyboard::install(app(), *guard);
  ASSERT_TRUE(installed) << installed.error();
  gulong observer = g_signal_connect(
      main_window().widget(), "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
        static_cast<std::vector<guint>*>(data)->push_back(gdk_keyval_to_lower(event->keyval));
        return FALSE;
      }),
      &reached);
  EXPECT_EQ(guard->probe(app()), DeviceAccess::usable);

  DesktopEnvironment::desktop().press({XK_Alt_L, XK_Tab});
  DesktopEnvironment::desktop().press({XK_Super_L, XK_h});
  DesktopEnvironment::desktop().press({XK_x});
  ASSERT_TRUE(pump_until([&] { return std::find(reached.begin(), reached.end(), GDK_KEY_x) != reached.end(); }));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), GDK_KEY_Tab), 0) << "Alt+Tab was dropped, not passed on";
  EXPECT_EQ(std::count(reached.begin(), reached.end(), GDK_KEY_h), 0) << "Super+H was dropped, not passed on";

  // Stopped, the grab is let go within a check period; the next shortcut (Alt+F12) reaches the manager.
  // Keys arrive in order, so had the blocked ones reached it, it would have counted them before this one.
  lockdown::keyboard::HOOK_ACTIVE = false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  ASSERT_TRUE(pump_until(
      [&] { return !gdk_display_device_is_grabbed(gdk_display_get_default(), gdk_seat_get_keyboard(seat)); }));
  DesktopEnvironment::desktop().press({XK_Alt_L, XK_F12});
  ASSERT_TRUE(pump_until([&] { return wm.seen(XK_F12) == marks + 1; }));
  EXPECT_EQ(wm.seen(XK_Tab), tabs + 1) << "only the control reached the window manager";
  EXPECT_EQ(wm.seen(XK_h), hides);
  g_signal_handler_disconnect(main_window().widget(), observer);
}

// Another program with a window on this test's display: xmessage (x11-utils), ended with the test.
class OtherProgram {
 public:
  OtherProgram() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("xmessage", "xmessage", "-geometry", "320x120+40+40", "another program", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(LockdownInAWindow, FocusGuardTakesTheWindowBackFromAnotherProgramOnly) {
  show_and_activate();
  EXPECT_EQ(app().front_window(), FrontWindow::own);

  // A dialog of the program's own (a file chooser, say) in front of the exam window is the program's.
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(main_window().widget()));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
  EXPECT_EQ(app().front_window(), FrontWindow::own);
  gtk_widget_destroy(dialog);
  ASSERT_TRUE(main_window().set_focus());
  ASSERT_TRUE(pump_until([] { return main_window().is_focused(); }));

  // The guard looks once a period of its clock, so each look is the test's to cause.
  auto clock = std::make_shared<base::ManualClock>();
  lockdown::focus_guard::GUARD_ACTIVE = false;
  ASSERT_TRUE(lockdown::focus_guard::start(app(), clock));
  OtherProgram other;
  ASSERT_TRUE(pump_until([] { return app().front_window() == FrontWindow::other; }, std::chrono::seconds(60)))
      << "the other program's window became the active one";
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(pump_until([] { return main_window().is_focused() && app().front_window() == FrontWindow::own; }));

  lockdown::focus_guard::GUARD_ACTIVE = false;
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace ovaro::platform::linux_
