/*
 * Holds the keyboard on X11 through a GDK seat grab, as the `KeyboardHold` behind the common
 * keyboard guard. `take` grabs and starts listening for a broken grab; the signal handler only
 * sets `lost_`, and the guard's periodic `keep` then tries to grab again. `give_back` undoes both.
 * `probe` may run on another thread, so it leaves GTK alone and tries a short grab over a separate
 * X connection.
 */
#include "platform/linux/keyboard_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "platform/linux/keyboard_guard.h"

namespace ovaro::platform::linux_ {
namespace {

std::string grab_failure(GdkGrabStatus status) {
  switch (status) {
    case GDK_GRAB_ALREADY_GRABBED: return "another program holds the keyboard";
    case GDK_GRAB_NOT_VIEWABLE: return "the window is not on screen";
    case GDK_GRAB_FROZEN: return "the keyboard is frozen by another program's grab";
    case GDK_GRAB_INVALID_TIME: return "the grab came too late";
    default: return "the display refused the grab";
  }
}

class X11Grab : public KeyboardHold {
 public:
  Status take(GtkWidget* window) override {
    // The handler is connected only after the grab succeeds, so a failed `take` leaves nothing to
    // undo.
    if (auto grabbed = grab(window); !grabbed) return grabbed;
    broken_handler_ = g_signal_connect(window, "grab-broken-event", G_CALLBACK(on_broken), this);
    return {};
  }

  void give_back(GtkWidget* window) override {
    // A widget without a `GdkWindow` has no display to ungrab through, yet its handler must still
    // go, because it points to this object.
    if (GdkWindow* gdk = gtk_widget_get_window(window))
      gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    if (broken_handler_) g_signal_handler_disconnect(window, broken_handler_);
    broken_handler_ = 0;
  }

  // Another program's grab or a hidden window took the keyboard away; take it back when it can be.
  void keep(GtkWidget* window) override {
    // A failure is dropped on purpose: `lost_` stays true, so the next call tries again.
    if (lost_) (void)grab(window);
  }

  // While held, a second connection would be told the keyboard is already grabbed, by this very
  // program, so the answer is given without trying.
  DeviceAccess probe(App&, bool held) override { return held ? DeviceAccess::usable : probe_with_own_connection(); }

 private:
  Status grab(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return fail(grab_failure(GDK_GRAB_NOT_VIEWABLE));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    // Owner events: presses still reach the window's own widgets (the page) through GTK.
    GdkGrabStatus status =
        gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) return fail(grab_failure(status));
    lost_ = false;
    return {};
  }

  static gboolean on_broken(GtkWidget*, GdkEvent*, gpointer data) {
    // Only notes the loss. Grabbing again is left to `keep`, and FALSE lets other handlers see the
    // event.
    static_cast<X11Grab*>(data)->lost_ = true;
    return FALSE;
  }

  // Takes and lets go of the keyboard on a connection of its own, so that any thread may ask.
  static DeviceAccess probe_with_own_connection() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // `xcb_connect` returns an object even on failure, and that too must be passed to
    // `xcb_disconnect`.
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return DeviceAccess::absent;
    }
    // Stands when there is no screen, no reply, or a status other than the ones told apart below.
    DeviceAccess access = DeviceAccess::unreadable;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen) {
      // Grabs on the root window, which is always viewable, so the probe needs no window of its
      // own.
      auto cookie =
          xcb_grab_keyboard(connection, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, nullptr)) {
        if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
          xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
          // xcb only queues the ungrab; the flush sends it.
          xcb_flush(connection);
          access = DeviceAccess::usable;
        } else if (reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN) {
          access = DeviceAccess::refused;
        }
        free(reply);
      }
    }
    xcb_disconnect(connection);
    return access;
  }

  gulong broken_handler_ = 0;
  // Set by `on_broken`, cleared only by a grab that succeeds.
  bool lost_ = false;
};

}  // namespace

std::shared_ptr<KeyboardGuard> make_keyboard_grab() { return make_keyboard_guard(std::make_unique<X11Grab>()); }

}  // namespace ovaro::platform::linux_
