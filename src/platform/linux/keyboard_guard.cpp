#include "platform/linux/keyboard_guard.h"

#include <atomic>

#include "platform/linux/main_thread.h"
#include "platform/linux/web_window.h"
#include "platform/shell.h"

namespace ovaro::platform::linux_ {
namespace {

// How often a held keyboard checks whether it is still wanted, and whether the desktop took it away.
constexpr guint kCheckMs = 1000;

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

class Guard : public KeyboardGuard, public std::enable_shared_from_this<Guard> {
 public:
  explicit Guard(std::unique_ptr<KeyboardHold> hold) : hold_(std::move(hold)) {}

  Status hold(App& app, std::function<bool(const KeyStroke&)> drop, std::function<bool()> wanted) override {
    return on_main_and_wait([&]() -> Status {
      GtkWidget* window = main_widget(app);
      if (!window) return fail("main window not found");
      // A start soon after a stop finds the earlier hold not yet let go: this one replaces it.
      stop_timer();
      release();
      if (auto taken = hold_->take(window); !taken) return taken;
      widget_ = GTK_WIDGET(g_object_ref(window));
      drop_ = std::move(drop);
      wanted_ = std::move(wanted);
      key_handler_ = g_signal_connect(widget_, "key-press-event", G_CALLBACK(on_key), this);
      // The timer keeps this guard alive for as long as it holds the keyboard.
      auto* keep = new std::shared_ptr<Guard>(shared_from_this());
      timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kCheckMs, on_tick, keep,
                                  [](gpointer data) { delete static_cast<std::shared_ptr<Guard>*>(data); });
      held_ = true;
      return {};
    });
  }

  DeviceAccess probe(App& app) override { return hold_->probe(app, held_); }

 private:
  void stop_timer() {
    if (timer_ == 0) return;
    guint timer = timer_;
    timer_ = 0;
    g_source_remove(timer);
  }

  // Main thread: gives the keyboard back and lets go of the window.
  void release() {
    if (!widget_) return;
    hold_->give_back(widget_);
    if (key_handler_) g_signal_handler_disconnect(widget_, key_handler_);
    key_handler_ = 0;
    g_object_unref(widget_);
    widget_ = nullptr;
    held_ = false;
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Guard*>(data);
    return self->drop_ && self->drop_(key_press(*event)) ? TRUE : FALSE;
  }

  static gboolean on_tick(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Guard>*>(data);
    if (!self.held_ || !self.wanted_ || !self.wanted_()) {
      self.timer_ = 0;
      self.release();
      return G_SOURCE_REMOVE;
    }
    self.hold_->keep(self.widget_);
    return G_SOURCE_CONTINUE;
  }

  std::unique_ptr<KeyboardHold> hold_;
  GtkWidget* widget_ = nullptr;
  std::function<bool(const KeyStroke&)> drop_;
  std::function<bool()> wanted_;
  gulong key_handler_ = 0;
  guint timer_ = 0;
  std::atomic<bool> held_{false};
};

}  // namespace

GtkWidget* main_widget(App& app) {
  auto* window = dynamic_cast<WebWindow*>(app.window("main"));
  return window ? window->widget() : nullptr;
}

std::shared_ptr<KeyboardGuard> make_keyboard_guard(std::unique_ptr<KeyboardHold> hold) {
  return std::make_shared<Guard>(std::move(hold));
}

}  // namespace ovaro::platform::linux_
