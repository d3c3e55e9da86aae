#pragma once
// Test doubles of the window and the running application: they record what the core asks of them.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace ovaro::platform::fake {

class FakeWindow : public Window {
 public:
  Status show() override { visible = true; return {}; }
  Status hide() override { visible = false; return {}; }
  Status unminimize() override { minimized = false; return {}; }
  Status set_focus() override { focused = true; return {}; }
  Status maximize() override { maximized = true; return {}; }
  Status set_fullscreen(bool on) override { fullscreen = on; return {}; }
  Status set_always_on_top(bool on) override { always_on_top = on; return {}; }
  Status set_resizable(bool on) override { resizable = on; return {}; }
  Status set_minimizable(bool on) override { minimizable = on; return {}; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_focused() const override { return focused; }
  bool is_minimizable() const override { return minimizable; }

  bool visible = false, minimized = false, focused = false, maximized = false, fullscreen = false;
  bool always_on_top = false, resizable = true, minimizable = true;
};

struct EmittedEvent {
  std::string name;
  base::json::Json payload;
};

class FakeApp : public App {
 public:
  using EventSink = std::function<void(const EmittedEvent&)>;

  explicit FakeApp(std::filesystem::path data_dir = {}, std::vector<std::string> args = {});

  void create_window(const config::WindowConfig& config);
  // Events go to the sink when one is set, and are always recorded.
  void set_event_sink(EventSink sink);

  Window* window(std::string_view label) override;
  void emit(std::string_view event, const base::json::Json& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  void set_activation(Activation activation) override;
  Result<std::filesystem::path> app_data_dir() override;
  const std::vector<std::string>& launch_args() const override { return args_; }
  void exit(int code) override;
  void restart() override;

  std::vector<EmittedEvent> events() const;
  Activation activation() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  FakeWindow* main_window() { return static_cast<FakeWindow*>(window("main")); }

 private:
  mutable std::mutex mutex_;
  std::recursive_mutex main_thread_;  // tasks posted to the main thread run one at a time
  std::filesystem::path data_dir_;
  std::vector<std::string> args_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  EventSink sink_;
  Activation activation_ = Activation::Regular;
  std::optional<int> exit_code_;
  bool restart_ = false;
};

}  // namespace ovaro::platform::fake
