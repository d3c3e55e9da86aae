#pragma once
// Key blocking in the exam window, whatever keeps the desktop's shortcuts away from it: the window `main`
// holds the keyboard through a `KeyboardHold` of its desktop, and swallows the presses the core selects
// before the page or the window's own shortcuts get them.
#include <gtk/gtk.h>

#include <memory>

#include "platform/exam_desktop.h"

namespace ovaro::platform::linux_ {

// How one kind of desktop keeps its shortcuts from the exam window's keys. Called on the main thread,
// except `probe`.
class KeyboardHold {
 public:
  virtual ~KeyboardHold() = default;
  // Starts holding the keyboard for `window`; the failure text when the desktop does not let it.
  virtual Status take(GtkWidget* window) = 0;
  // Ends what a successful `take` started.
  virtual void give_back(GtkWidget* window) = 0;
  // About once a second while held: takes the keyboard back if the desktop took it away and may.
  virtual void keep(GtkWidget* window) = 0;
  // Any thread: whether the keyboard can be held for the window `main`; `held` while `take` holds it.
  virtual DeviceAccess probe(App& app, bool held) = 0;
};

// The widget of the window `main`, null when there is none.
GtkWidget* main_widget(App& app);

std::shared_ptr<KeyboardGuard> make_keyboard_guard(std::unique_ptr<KeyboardHold> hold);

}  // namespace ovaro::platform::linux_
