#pragma once
// The desktop of a GUI test on its own Xvfb ($DISPLAY): a small window manager that the test runs itself
// and a keyboard that types with XTest. Kept free of Xlib's headers, whose macros (Status, Bool, None)
// clash with the program's names.
#include <memory>
#include <vector>

namespace ovaro::testing {

class TestDesktop {
 public:
  // Made before any other X connection of the process (GTK's included): it readies Xlib for threads.
  TestDesktop();
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  // Presses of one of the manager's shortcuts (Alt+Tab, Super+H, Alt+F12), by its key, that reached it.
  int seen(unsigned long keysym) const;
  // Windows the manager minimized on a client's request.
  int minimized() const;
  enum class State { fullscreen, maximized, above };
  // Whether the manager holds the window it activated last in that state.
  bool active_window_is(State state) const;
  // Whether the X server shows the window the manager activated last (asked of the server itself).
  bool active_window_viewable() const;
  // While on, the manager leaves every window's states as they are, whatever a client asks: to the
  // window that is a desktop without a window manager.
  void ignore_state_requests(bool on);
  // Presses the keys in order and lets them go in reverse, as a person holding modifiers would.
  void press(const std::vector<unsigned long>& keysyms);

 private:
  class WindowManager;
  std::unique_ptr<WindowManager> wm_;
  void* keys_ = nullptr;  // the typing connection
};

}  // namespace ovaro::testing
