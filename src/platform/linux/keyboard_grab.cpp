#include "platform/linux/keyboard_grab.h"

#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "platform/linux/main_thread.h"
#include "platform/linux/web_window.h"
#include "platform/shell.h"

namespace ovaro::platform::linux_ {
namespace {

// How often a held grab checks whether it is still wanted, and takes the keyboard back after losing it.
constexpr guint kCheckMs = 1000;

std::string grab_failure(GdkGrabStatus status) {
  switch (status) {
    case GDK_GRAB_ALREADY_GRABBED: return "another program holds the keyboard";
    case GDK_GRAB_NOT_VIEWABLE: return "the window is not on screen";
    case GDK_GRAB_FROZEN: return "the keyboard is frozen by another program's grab";
    case GDK_GRAB_INVALID_TIME: return "the grab came too late";
    default: return "the display refused the grab";
  }
}

// The key by its position (the base level of the layout), and the modifiers held.
KeyStroke key_press(const GdkEventKey& event) {
  KeyStroke press;
  guint base = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
  if (!gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, static_cast<GdkModifierType>(0), event.group,
                                           &base, nullptr, nullptr, nullptr))
    base = gdk_keyval_to_lower(event.keyval);
  press.key = base;
  press.super = (event.state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
  press.alt = (event.state & GDK_MOD1_MASK) != 0;
  press.ctrl = (event.state & GDK_CONTROL_MASK) != 0;
  press.shift = (event.state & GDK_SHIFT_MASK) != 0;
  return press;
}

// Runs `work` on the main thread and waits for its result. Whoever holds the main loop's context is its
// main thread; with the loop not running, the caller takes the context itself.
template <class Work>
auto on_main_and_wait(Work work) -> decltype(work()) {
  if (is_main_thread()) return work();
  if (GMainContext* context = g_main_context_default(); g_main_context_acquire(context)) {
    auto result = work();
    g_main_context_release(context);
    return result;
  }
  std::promise<decltype(work())> done;
  auto result = done.get_future();
  post_to_main([&] { done.set_value(work()); });
  return result.get();
}

class KeyboardGrab : public KeyboardGuard, public std::enable_shared_from_this<KeyboardGrab> {
 public:
  Status hold(App& app, std::function<bool(const KeyStroke&)> drop, std::function<bool()> wanted) override {
    return on_main_and_wait([&]() -> Status {
      auto* window = dynamic_cast<WebWindow*>(app.window("main"));
      if (!window) return fail("main window not found");
      // A start soon after a stop finds the earlier hold not yet let go: this one replaces it.
      stop_timer();
      release();
      widget_ = GTK_WIDGET(g_object_ref(window->widget()));
      drop_ = std::move(drop);
      wanted_ = std::move(wanted);
      if (auto taken = grab(); !taken) {
        release();
        return taken;
      }
      key_handler_ = g_signal_connect(widget_, "key-press-event", G_CALLBACK(on_key), this);
      broken_handler_ = g_signal_connect(widget_, "grab-broken-event", G_CALLBACK(on_broken), this);
      // The timer keeps this guard alive for as long as it holds the keyboard.
      auto* keep = new std::shared_ptr<KeyboardGrab>(shared_from_this());
      timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kCheckMs, on_tick, keep,
                                  [](gpointer data) { delete static_cast<std::shared_ptr<KeyboardGrab>*>(data); });
      held_ = true;
      return {};
    });
  }

  DeviceAccess probe() override {
    if (held_) return DeviceAccess::usable;
    return probe_with_own_connection();
  }

 private:
  Status grab() {
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    if (!gdk) return fail(grab_failure(GDK_GRAB_NOT_VIEWABLE));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    // Owner events: presses still reach the window's own widgets (the page) through GTK.
    GdkGrabStatus status =
        gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) return fail(grab_failure(status));
    lost_ = false;
    return {};
  }

  void stop_timer() {
    if (timer_ == 0) return;
    guint timer = timer_;
    timer_ = 0;
    g_source_remove(timer);
  }

  // Main thread: ends the grab and lets go of the window.
  void release() {
    if (!widget_) return;
    if (held_) {
      if (GdkWindow* gdk = gtk_widget_get_window(widget_))
        gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    }
    if (key_handler_) g_signal_handler_disconnect(widget_, key_handler_);
    if (broken_handler_) g_signal_handler_disconnect(widget_, broken_handler_);
    key_handler_ = broken_handler_ = 0;
    g_object_unref(widget_);
    widget_ = nullptr;
    held_ = false;
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<KeyboardGrab*>(data);
    return self->drop_ && self->drop_(key_press(*event)) ? TRUE : FALSE;
  }

  static gboolean on_broken(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<KeyboardGrab*>(data)->lost_ = true;
    return FALSE;
  }

  static gboolean on_tick(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<KeyboardGrab>*>(data);
    if (!self.held_ || !self.wanted_ || !self.wanted_()) {
      self.timer_ = 0;
      self.release();
      return G_SOURCE_REMOVE;
    }
    // Another program's grab or a hidden window took the keyboard away; take it back when it can be.
    if (self.lost_) (void)self.grab();
    return G_SOURCE_CONTINUE;
  }

  // Takes and lets go of the keyboard on a connection of its own, so that any thread may ask.
  static DeviceAccess probe_with_own_connection() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return DeviceAccess::absent;
    }
    DeviceAccess access = DeviceAccess::unreadable;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen) {
      auto cookie =
          xcb_grab_keyboard(connection, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, nullptr)) {
        if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
          xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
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

  GtkWidget* widget_ = nullptr;
  std::function<bool(const KeyStroke&)> drop_;
  std::function<bool()> wanted_;
  gulong key_handler_ = 0, broken_handler_ = 0;
  guint timer_ = 0;
  std::atomic<bool> held_{false};
  bool lost_ = false;
};

}  // namespace

std::shared_ptr<KeyboardGuard> make_keyboard_grab() { return std::make_shared<KeyboardGrab>(); }

}  // namespace ovaro::platform::linux_
