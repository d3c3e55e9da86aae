#pragma once
// A GTK window holding one web view that shows the app's own pages. Its setters may be called from any
// thread and take effect on the main thread; its state is mirrored for readers on any thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config/context.h"
#include "platform/linux/app_menu.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace ovaro::platform::linux_ {

// The answer to one page message: the JSON text of the value, or the error text the call rejects with.
// It reaches the page in the bridge's reply envelope.
struct PageReply {
  bool ok;
  std::string text;
  std::optional<std::uint64_t> session{};  // the sign-in current at the answer, named in the envelope
};
using ReplyFn = std::function<void(PageReply)>;

struct WebWindowHooks {
  // A message of the page bridge, as JSON text, with the page address that sent it. Main thread.
  std::function<void(std::string message, std::string page_url, ReplyFn reply)> on_message;
  // An address the pages tried to open outside the app's origin by a user's action.
  std::function<void(const std::string& url)> on_external_link;
  // The window was destroyed (a close that nobody prevented).
  std::function<void()> on_destroyed;
  // The web view committed a new document (navigation or reload); the old page is gone.
  std::function<void()> on_new_document;
};

struct WebWindowOptions {
  bool controlled_by_automation = false;  // the web view a WebKitWebDriver session drives
  bool dom_ready_probe = false;           // "[probe] DOMContentLoaded <address>" on stdout per parsed page
  bool mock_capture_devices = false;      // WebKit's synthetic camera and microphone (tests only)
};

class WebWindow : public Window {
 public:
  // Built on the main thread; the page starts loading at once, whether or not the window is visible.
  WebWindow(const config::WindowConfig& config, WebKitWebContext* context, std::span<const unsigned char> icon_png,
            std::string message_handler, WebWindowHooks hooks, WebWindowOptions options);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  bool destroyed() const { return destroyed_.load(); }
  // The address of the page shown now.
  std::string page_url() const;

  Status show() override;
  // Ignored while the window is not minimizable: the exam lockdown keeps it on screen.
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status maximize() override;
  Status unmaximize() override;
  Status resize(int width, int height) override;
  Status set_fullscreen(bool on) override;
  Status set_always_on_top(bool on) override;
  Status set_resizable(bool on) override;
  Status set_minimizable(bool on) override;
  bool is_visible() const override { return visible_.load(); }
  bool is_minimized() const override { return minimized_.load(); }
  bool is_focused() const override { return focused_.load(); }
  bool is_minimizable() const override { return minimizable_.load(); }
  WindowState state() const override;
  bool wait_state(const std::function<bool(const WindowState&)>& reached, std::chrono::milliseconds limit) override;
  void listen(std::function<void(const WindowEvent&)> listener) override;

  // The taskbar entry: kept out of the taskbar and pager while the app is in accessory activation.
  void set_skip_taskbar(bool skip);
  // Replaces the window's keyboard shortcuts; `on_shortcut` runs on the main thread.
  void set_shortcuts(std::vector<Shortcut> shortcuts, std::function<void(const Shortcut&)> on_shortcut);
  // Runs a script in the page; any thread.
  void evaluate(std::string script);

 private:
  struct Signals;
  void apply_functions();
  void deliver(const WindowEvent& event);

  std::string label_;
  std::string message_handler_;
  WebWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  std::atomic<bool> visible_{false}, minimized_{false}, focused_{false}, minimizable_{true}, maximizable_{true};
  std::atomic<bool> destroyed_{false};
  // What the window manager applied, as the window's state and configure events report it.
  WindowState state_;
  std::condition_variable state_changed_;
  mutable std::mutex mutex_;
  std::string page_url_;
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
  std::vector<Shortcut> shortcuts_;
  std::function<void(const Shortcut&)> on_shortcut_;
};

}  // namespace ovaro::platform::linux_
