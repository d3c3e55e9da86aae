#pragma once
// Test doubles of the window and the running application: they record what the core asks of them.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/desktop.h"
#include "platform/fake/tray.h"
#include "platform/shell.h"

namespace ovaro::platform::fake {

class FakeWindow : public Window {
 public:
  Status show() override {
    visible = true;
    return {};
  }
  Status hide() override {
    visible = false;
    return {};
  }
  Status unminimize() override {
    minimized = false;
    return {};
  }
  Status set_focus() override {
    focused = true;
    return {};
  }
  Status maximize() override {
    maximized = true;
    if (window_manager) size = screen;
    return {};
  }
  Status unmaximize() override {
    maximized = false;
    return {};
  }
  Status resize(int width, int height) override {
    if (window_manager && resizes) size = {width, height};
    return {};
  }
  Status set_fullscreen(bool on) override {
    fullscreen = on;
    if (on && window_manager) size = screen;
    return {};
  }
  Status set_always_on_top(bool on) override {
    always_on_top = on;
    return {};
  }
  Status set_resizable(bool on) override {
    resizable = on;
    return {};
  }
  Status set_minimizable(bool on) override {
    minimizable = on;
    return {};
  }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_focused() const override { return focused; }
  bool is_minimizable() const override { return minimizable; }
  WindowState state() const override { return {fullscreen && window_manager, maximized, size.first, size.second}; }
  bool wait_state(const std::function<bool(const WindowState&)>& reached, std::chrono::milliseconds) override {
    return reached(state());
  }
  void listen(std::function<void(const WindowEvent&)> listener) override { listeners.push_back(std::move(listener)); }

  // Delivers a close request, as the window's close button would; true when a listener prevented it.
  bool request_close();

  std::vector<std::function<void(const WindowEvent&)>> listeners;
  bool visible = false, minimized = false, focused = false, maximized = false, fullscreen = false;
  bool always_on_top = false, resizable = true, minimizable = true;
  // Without a window manager a full-screen request is recorded but the window never becomes full screen,
  // and nothing changes its size.
  bool window_manager = true;
  bool resizes = true;  // false: the window manager keeps the size it gave, whatever is asked
  std::pair<int, int> size{1200, 760};
  std::pair<int, int> screen{1440, 900};  // the size a maximized or full-screen window gets
};

struct EmittedEvent {
  std::string name;
  std::string payload;  // the JSON text the page receives, byte for byte
};

class FakeApp : public App {
 public:
  using EventSink = std::function<void(const EmittedEvent&)>;

  explicit FakeApp(std::filesystem::path data_dir = {}, std::vector<std::string> args = {});

  void create_window(const config::WindowConfig& config);
  void create_window(std::string label, bool visible);
  // Events go to the sink when one is set, and are always recorded.
  void set_event_sink(EventSink sink);

  Window* window(std::string_view label) override;
  FrontWindow front_window() override { return front.load(); }
  void emit(std::string_view event, const base::json::Ordered& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  void set_activation(Activation activation) override;
  Result<std::filesystem::path> app_data_dir() override;
  const std::vector<std::string>& launch_args() const override { return args_; }
  void exit(int code) override;
  void restart() override;
  Menu default_menu() override { return default_menu_model; }
  Status set_menu(const Menu& menu) override;
  void set_menu_handler(MenuHandler handler) override;
  Trays& trays() override { return trays_; }
  Notifier& notifier() override { return notifier_; }
  LoginItem& login_item() override { return login_item_; }
  Status open_url(std::string_view url) override;
  void clear_website_data() override { ++website_data_clears; }

  // A click on an application or tray menu item, delivered to the menu handler.
  void click(std::string_view item_id);

  std::vector<EmittedEvent> events() const;
  Activation activation() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  // From now on tasks for the main thread are refused, as after the end of a real event loop.
  void end_event_loop();
  Status post_to_main_thread(std::function<void()> task) override;
  FakeWindow* main_window() { return static_cast<FakeWindow*>(window("main")); }
  std::optional<Menu> installed_menu() const;
  bool has_menu_handler() const;
  std::vector<std::string> opened_urls() const;
  FakeTrays& fake_trays() { return trays_; }
  FakeNotifier& fake_notifier() { return notifier_; }
  FakeLoginItem& fake_login_item() { return login_item_; }

  // What default_menu() answers: like the Linux shell's, an application submenu with its Quit item.
  Menu default_menu_model;
  Status set_menu_result;                            // what set_menu() answers; a failure installs nothing
  std::atomic<FrontWindow> front{FrontWindow::own};  // what front_window() answers
  std::atomic<int> website_data_clears{0};           // calls of clear_website_data()

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> loop_ended_{false};
  std::recursive_mutex main_thread_;  // tasks posted to the main thread run one at a time
  std::filesystem::path data_dir_;
  std::vector<std::string> args_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  EventSink sink_;
  Activation activation_ = Activation::Regular;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::optional<Menu> installed_menu_;
  MenuHandler menu_handler_;
  std::vector<std::string> opened_urls_;
  FakeTrays trays_;
  FakeNotifier notifier_;
  FakeLoginItem login_item_;
};

}  // namespace ovaro::platform::fake
