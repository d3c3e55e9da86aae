#pragma once
// The running application on GTK: the window `main` with its web view, the page bridge, the application
// menu as window shortcuts, the tray, notifications, the login item, activation and exit requests.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/context.h"
#include "platform/linux/app_scheme.h"
#include "platform/linux/indicator_tray.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/web_window.h"
#include "platform/linux/x11_front_window.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/page_bridge.h"
#include "platform/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ovaro::platform::linux_ {

struct GtkShellOptions {
  // Lets WebKitWebDriver drive the window `main` (test builds only).
  bool automation = false;
  // Writes "[probe] DOMContentLoaded <address>" on stdout when a page of `main` has been parsed, with the
  // address it was loaded from (tests and benchmarks).
  bool dom_ready_probe = false;
  // WebKit's synthetic camera and microphone in place of real devices (test builds only).
  bool mock_capture_devices = false;
  // Paths of the app's own files ("/face-model/model.json") answered as not found, so that tests see how
  // the pages cope with a file that does not load (test builds only).
  std::vector<std::string> missing_assets = {};
  // Ends only processes of the program's own session, never another test's or the developer's (test
  // builds only; see KillScope::own_session).
  bool kill_own_session_only = false;
};

class GtkApp : public App {
 public:
  // Made on the main thread after GTK started; `runtime_dir` is the user's private runtime folder.
  GtkApp(config::Context context, std::vector<std::string> args, GtkShellOptions options,
         std::vector<std::string> login_args, const std::filesystem::path& runtime_dir, CommandHandler commands,
         AssetServer assets);
  ~GtkApp() override;

  // Creates the configured windows (hidden as configured); the page of `main` starts loading.
  void create_windows();
  void set_run_event_handler(RunEventHandler handler) { on_run_event_ = std::move(handler); }
  void deliver(const RunEvent& event);
  // Set when the loop ended by the program's own restart; the exit code the loop ended with.
  bool restart_requested() const { return restart_.load(); }
  int exit_code() const { return exit_code_.load(); }

  Window* window(std::string_view label) override;
  FrontWindow front_window() override { return front_.read(); }
  void emit(std::string_view event, const base::json::Ordered& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  Status post_to_main_thread(std::function<void()> task) override;
  void set_activation(Activation activation) override;
  Result<std::filesystem::path> app_data_dir() override;
  const std::vector<std::string>& launch_args() const override { return args_; }
  void exit(int code) override;
  void restart() override;
  Menu default_menu() override;
  Status set_menu(const Menu& menu) override;
  void set_menu_handler(MenuHandler handler) override;
  Trays& trays() override { return *trays_; }
  Notifier& notifier() override { return notifier_; }
  LoginItem& login_item() override { return login_item_; }
  Status open_url(std::string_view url) override;
  void clear_website_data() override;

 private:
  void on_page_message(WebWindow& window, const std::string& message, const std::string& page_url, ReplyFn reply);
  void on_posted(PostedCall call, std::function<void(CommandCall::Outcome)> reply);
  void on_fetched(PostedCall call, std::function<void(CommandCall::Outcome)> reply);
  // A call on the app's scheme meets the rules of a bridge message: the window `main` showing the app's
  // own pages, and the permission table.
  void call_from_scheme(PostedCall& call, std::function<void(CommandCall::Outcome)> reply, bool bytes_answer);
  void on_menu_item(std::string_view id);
  // An exit request; it ends the loop unless the run-event handler prevents it.
  void request_exit(std::optional<int> code);

  config::Context context_;
  std::vector<std::string> args_;
  GtkShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  PageBridge bridge_;
  std::unique_ptr<WebWindow> main_;
  std::unique_ptr<IndicatorTrays> trays_;
  LibnotifyNotifier notifier_;
  XdgAutostart login_item_;
  FrontWindowProbe front_;
  RunEventHandler on_run_event_;
  std::mutex mutex_;
  MenuHandler menu_handler_;
  std::atomic<bool> restart_{false};
  std::atomic<bool> loop_ended_{false};  // set once the main loop has returned
  std::atomic<int> exit_code_{0};
};

// Whether the machine has a GPU render node (/dev/dri/renderD*): without one, GL is software only.
bool has_gpu_render_node();

}  // namespace ovaro::platform::linux_
