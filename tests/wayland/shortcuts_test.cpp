// Keyboard shortcuts inhibited on the exam window's surface, inside a Wayland desktop of the test's own
// (tests/wayland_session.sh): the keyboard counts as held, and as usable to the readiness check, only
// when the compositor says the inhibitor is active. The compositor's own setting decides which: sway
// lets a seat ignore every inhibitor.
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lockdown/keyboard.h"
#include "platform/fake/facilities.h"
#include "platform/linux/wayland_shortcuts.h"
#include "readiness/readiness.h"
#include "testing/main_loop.h"
#include "tests/gui/exam_page_app.h"

namespace ovaro::platform::linux_ {
namespace {

using testing::pump_until;

GtkApp& app() { return exam_page_app(); }
WebWindow& main_window() { return exam_page_window(); }

// A protocol error (a second inhibitor on one surface) ends the program's connection to the compositor.
int connection_error() { return wl_display_get_error(gdk_wayland_display_get_wl_display(gdk_display_get_default())); }

// Whether the compositor honours inhibitors from now on ("enable") or ignores them ("disable").
void compositor_inhibitors(const char* setting) {
  const std::string command = std::string("swaymsg -q seat '*' shortcuts_inhibitor ") + setting;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

readiness::Access readiness_keyboard(const std::shared_ptr<KeyboardGuard>& guard) {
  auto facilities = fake::facilities();
  facilities.keyboard = guard;
  return readiness::read_all(app(), facilities).keyboard;
}

// Stops the exam's key blocking and waits for the guard's next check to let the keyboard go: its timer
// holds the guard until then.
void let_go(const std::shared_ptr<KeyboardGuard>& guard) {
  lockdown::keyboard::HOOK_ACTIVE = false;
  ASSERT_TRUE(pump_until([&] { return guard.use_count() == 1; })) << "the stopped guard kept the keyboard";
}

class WaylandShortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside tests/wayland_session.sh";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) << "GDK did not choose its Wayland back end";
    ASSERT_TRUE(main_window().show());
    // The compositor's word, not the keyboard's: this desktop has no input devices.
    ASSERT_TRUE(pump_until([] {
      GdkWindow* gdk = gtk_widget_get_window(main_window().widget());
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FOCUSED);
    })) << "the compositor never made the window the active one";
  }
  void TearDown() override {
    lockdown::keyboard::HOOK_ACTIVE = false;
    compositor_inhibitors("enable");
  }
};

TEST_F(WaylandShortcuts, HeldAndReportedOnlyWhenTheCompositorSaysSo) {
  struct Case {
    const char* compositor;
    bool held;
    DeviceAccess access;
    const char* readiness;
  };
  for (const Case& c : {Case{"enable", true, DeviceAccess::usable, "ready"},
                        Case{"disable", false, DeviceAccess::absent, "notAllowed"}}) {
    SCOPED_TRACE(c.compositor);
    compositor_inhibitors(c.compositor);
    auto guard = make_shortcuts_inhibit();
    EXPECT_EQ(guard->probe(app()), c.access) << "before the exam";
    EXPECT_EQ(readiness::to_text(readiness_keyboard(guard)), c.readiness);

    lockdown::keyboard::HOOK_ACTIVE = false;
    auto installed = lockdown::keyboard::install(app(), *guard);
    EXPECT_EQ(installed.has_value(), c.held);
    if (!c.held) {
      EXPECT_EQ(installed.error(),
                "failed to grab the keyboard: the compositor did not let the window inhibit its keyboard shortcuts");
    }
    EXPECT_EQ(guard->probe(app()), c.access) << "during the exam";
    EXPECT_EQ(readiness::to_text(readiness_keyboard(guard)), c.readiness) << "during the exam";
    let_go(guard);
    EXPECT_EQ(connection_error(), 0);
  }
}

// Probes during the exam, a start soon after a stop, and a probe once the exam let go: the program's
// inhibitors on the window's surface never overlap, or the compositor would end the connection.
TEST_F(WaylandShortcuts, NeverTwoInhibitorsOnTheWindow) {
  auto guard = make_shortcuts_inhibit();
  lockdown::keyboard::HOOK_ACTIVE = false;
  auto first = lockdown::keyboard::install(app(), *guard);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(guard->probe(app()), DeviceAccess::usable);
  ASSERT_EQ(connection_error(), 0) << "the probe asked for a second inhibitor while the exam held one";

  // Stopped and started again before the check period let the first one go: the new one replaces it.
  lockdown::keyboard::HOOK_ACTIVE = false;
  auto again = lockdown::keyboard::install(app(), *guard);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(connection_error(), 0) << "the restart asked before letting go";

  // Once stopped, the guard lets go at its next check; another guard then asks anew on the same surface.
  let_go(guard);
  auto other = make_shortcuts_inhibit();
  EXPECT_EQ(other->probe(app()), DeviceAccess::usable);
  EXPECT_EQ(connection_error(), 0) << "the stopped guard's inhibitor was still on the window";
}

}  // namespace
}  // namespace ovaro::platform::linux_
