// A small window manager for GUI tests on the test's own Xvfb: it maps and configures windows, keeps
// their full-screen, maximized and above states (resizing them to the screen), minimizes on request,
// activates windows (or, when told, ignores every state request), and holds the desktop shortcuts Alt+Tab, Super+H and
// Alt+F12 as passive grabs on the root window, counting each press that reaches it. It runs on a thread and a
// connection of its own.
#include "test_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovaro::testing {

// The constructor prepares the display on the caller's thread; from then until the join in the
// destructor only `run` talks to `display_`. The query methods never ask the X server: they read
// what `handle` recorded, under `mutex_` or through atomics.
class TestDesktop::WindowManager {
 public:
  using State = TestDesktop::State;

  WindowManager() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("test wm: no display");
    root_ = DefaultRootWindow(display_);
    // Xlib's default handler ends the process on an error such as BadWindow.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });  // windows may vanish under it
    // With the redirect, the server sends map and configure requests for the root's children here
    // instead of carrying them out, so a window appears only once `handle` maps it.
    XSelectInput(display_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display_, False);
    auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    state_ = atom("_NET_WM_STATE");
    fullscreen_ = atom("_NET_WM_STATE_FULLSCREEN");
    maximized_vert_ = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    maximized_horz_ = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    above_ = atom("_NET_WM_STATE_ABOVE");
    active_ = atom("_NET_ACTIVE_WINDOW");
    change_state_ = atom("WM_CHANGE_STATE");
    wm_state_ = atom("WM_STATE");
    // Clients read this list to learn which states they may ask for. Format 32 properties are
    // passed as arrays of long, which is the size of an Atom.
    Atom supported[] = {state_, fullscreen_, maximized_vert_, maximized_horz_, above_, active_};
    XChangeProperty(display_, root_, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), std::size(supported));
    // The window manager convention wants a living child window named by the same property on the
    // root and on itself, as proof that a manager is running.
    check_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
    for (Window on : {root_, check_})
      XChangeProperty(display_, on, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&check_), 1);
    const char name[] = "test-wm";
    XChangeProperty(display_, check_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), sizeof(name) - 1);
    grab(XK_Tab, Mod1Mask);
    grab(XK_h, Mod4Mask);
    grab(XK_F12, Mod1Mask);
    XSync(display_, False);
    if (::pipe(stop_) != 0) throw std::runtime_error("test wm: pipe");
    // Started last, because `run` uses the display, the atoms and the pipe set up above.
    thread_ = std::thread([this] { run(); });
  }

  // The byte wakes `poll`, which waits without a timeout. The pipe and the display are closed only
  // after the join, as the thread uses them until then.
  ~WindowManager() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    XCloseDisplay(display_);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Presses of one held shortcut (by its key) that reached the window manager.
  int seen(KeySym key) const {
    std::lock_guard lock(mutex_);
    auto found = seen_.find(key);
    return found == seen_.end() ? 0 : found->second;
  }
  int minimized() const { return minimized_.load(); }
  void ignore_state_requests(bool on) { ignoring_states_ = on; }

  Window active_window() const {
    std::lock_guard lock(mutex_);
    return active_window_;
  }

  bool active_window_is(State state) const {
    // Maximized is judged by the vertical atom alone.
    Atom wanted = state == State::fullscreen ? fullscreen_ : state == State::maximized ? maximized_vert_ : above_;
    std::lock_guard lock(mutex_);
    auto found = states_.find(active_window_);
    return found != states_.end() &&
           std::find(found->second.begin(), found->second.end(), wanted) != found->second.end();
  }

 private:
  // The grab fires only with exactly these modifiers held. While another client actively grabs the
  // keyboard, passive grabs like these do not fire and the count stays put.
  void grab(KeySym sym, unsigned modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, root_, True, GrabModeAsync, GrabModeAsync);
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (true) {
      // Events that Xlib has already read into its queue no longer make the socket readable, so
      // the queue is emptied before each wait.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      XFlush(display_);
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
    }
  }

  void set_wm_state(Window window, long state) {
    // WM_STATE holds two values, the state and an icon window; there is no icon window here.
    long value[] = {state, None};
    XChangeProperty(display_, window, wm_state_, wm_state_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 2);
  }

  void activate(Window window) {
    {
      std::lock_guard lock(mutex_);
      active_window_ = window;
    }
    // Mapping comes before the focus request, since the server refuses focus to a window that is
    // not viewable. This also brings a minimized window back.
    XMapRaised(display_, window);
    set_wm_state(window, NormalState);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XChangeProperty(display_, root_, active_, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window),
                    1);
  }

  // Action 0 removes, 1 adds and 2 toggles. Toggling full screen on a window that holds it gives
  // has = true and want = false, so the atom is erased; adding it twice keeps one entry.
  void change_states(Window window, long action, Atom first, Atom second) {
    std::lock_guard lock(mutex_);
    auto& states = states_[window];
    // One message can carry two states, as maximizing does with its vertical and horizontal
    // halves; an unused second slot is None.
    for (Atom atom : {first, second}) {
      if (atom == None) continue;
      bool has = std::find(states.begin(), states.end(), atom) != states.end();
      bool want = action == 1 || (action == 2 && !has);
      if (want && !has) states.push_back(atom);
      if (!want && has) states.erase(std::find(states.begin(), states.end(), atom));
    }
    XChangeProperty(display_, window, state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
    bool covers =
        std::any_of(states.begin(), states.end(), [&](Atom a) { return a == fullscreen_ || a == maximized_vert_; });
    // A window left with only the above state keeps its geometry. No earlier size is recorded, so
    // dropping full screen resizes nothing here.
    if (covers)
      XMoveResizeWindow(display_, window, 0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                        DisplayHeight(display_, DefaultScreen(display_)));
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case MapRequest: activate(event.xmaprequest.window); break;
      case ConfigureRequest: {
        const auto& request = event.xconfigurerequest;
        XWindowChanges changes{request.x,     request.y,     request.width, request.height, request.border_width,
                               request.above, request.detail};
        // The value mask limits the change to the fields the client asked for.
        XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask), &changes);
        break;
      }
      case ClientMessage: {
        const auto& message = event.xclient;
        // An ignored request changes neither the record nor the window's property; activation and
        // minimizing still work.
        if (message.message_type == state_ && ignoring_states_) break;
        if (message.message_type == state_)
          change_states(message.window, message.data.l[0], static_cast<Atom>(message.data.l[1]),
                        static_cast<Atom>(message.data.l[2]));
        else if (message.message_type == active_)
          activate(message.window);
        else if (message.message_type == change_state_ && message.data.l[0] == IconicState) {
          set_wm_state(message.window, IconicState);
          // `active_window_` still names the window after this, so `active_window_viewable` has to
          // ask the server whether it is mapped.
          XUnmapWindow(display_, message.window);
          ++minimized_;
        }
        break;
      }
      case KeyPress: {
        std::lock_guard lock(mutex_);
        // Index 0 gives the unshifted symbol, so the H key counts under XK_h.
        ++seen_[XLookupKeysym(&event.xkey, 0)];
        break;
      }
      default: break;
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0, check_ = 0;
  Atom state_, fullscreen_, maximized_vert_, maximized_horz_, above_, active_, change_state_, wm_state_;
  std::map<Window, std::vector<Atom>> states_;
  Window active_window_ = 0;
  // Guards `states_`, `active_window_` and `seen_`, which the manager's thread writes and test
  // threads read.
  mutable std::mutex mutex_;
  std::map<KeySym, int> seen_;
  std::atomic<int> minimized_{0};
  std::atomic<bool> ignoring_states_{false};
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Xlib's thread support must come before the first connection of the process.
TestDesktop::TestDesktop() : wm_((XInitThreads(), std::make_unique<WindowManager>())) {
  // A separate connection for sending keys and asking about windows, apart from the one the
  // manager's thread reads.
  keys_ = XOpenDisplay(nullptr);
  if (!keys_) throw std::runtime_error("test desktop: no display");
}

TestDesktop::~TestDesktop() { XCloseDisplay(static_cast<Display*>(keys_)); }

int TestDesktop::seen(unsigned long key) const { return wm_->seen(key); }
int TestDesktop::minimized() const { return wm_->minimized(); }
bool TestDesktop::active_window_is(State state) const { return wm_->active_window_is(state); }
void TestDesktop::ignore_state_requests(bool on) { wm_->ignore_state_requests(on); }

bool TestDesktop::active_window_viewable() const {
  Window window = wm_->active_window();
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(static_cast<Display*>(keys_), window, &attributes) &&
         attributes.map_state == IsViewable;
}

// Keys go down in order and up in reverse: {Alt, Tab} becomes Alt down, Tab down, Tab up, Alt up,
// so the modifier is held around the key.
void TestDesktop::press(const std::vector<unsigned long>& keys) {
  auto* d = static_cast<Display*>(keys_);
  for (KeySym key : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *key), False, CurrentTime);
  // Waits until the server has processed the keys, not until the manager has counted them; callers
  // poll `seen` for that.
  XSync(d, False);
}

}  // namespace ovaro::testing
