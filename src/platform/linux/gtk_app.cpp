#include "platform/linux/gtk_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>

#include "config/icon.h"
#include "platform/bridge_protocol.h"
#include "platform/linux/app_menu.h"
#include "platform/linux/caret_blink.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/runtime_dir.h"
#include "platform/linux/web_media_remote.h"
#include "platform/linux/xdg.h"

namespace ovaro::platform::linux_ {

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

namespace {

std::filesystem::path program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("ovaro-student") : path;
}

// The notification service and the tray host read the icon from a file. Without it notifications
// still show, so a refused write is only reported.
std::filesystem::path write_icon(const std::filesystem::path& dir) {
  auto icon = config::app_icon_png();
  if (auto written = write_private_file(dir, "app-icon.png", icon); !written)
    std::cerr << "tray icon: " << written.error() << std::endl;
  return dir / "app-icon.png";
}

// Without a GPU render node WebKit's DMA-BUF renderer can only run software GL, and setting it up costs
// a noticeable part of every start (virtual machines, Xvfb); its older shared-memory path draws the same.
// An explicit choice in the environment is left alone. Set before the first web process starts.
void skip_dmabuf_renderer_without_gpu() {
  if (!has_gpu_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

WebKitWebView* main_view_for_automation(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  auto* window = static_cast<WebWindow*>(app->window("main"));
  return window ? window->view() : nullptr;
}

// A WebKitWebDriver session drives the window `main` itself rather than a window of its own.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ovaro-student");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(main_view_for_automation), data);
}

// The pages' website data (local storage, IndexedDB, caches) lives in the data directory's "webview"
// folder, private to the user like the rest of it, and is cleared at sign-out. Without a data
// directory the web view keeps nothing on disk at all.
WebKitWebContext* private_web_context(const Result<std::filesystem::path>& data_dir) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_dir) {
    const auto root = *data_dir / "webview";
    manager = webkit_website_data_manager_new("base-data-directory", root.c_str(), "base-cache-directory",
                                              (root / "cache").c_str(), nullptr);
  } else {
    std::cerr << "web view data: " << data_dir.error() << "; nothing is kept on disk" << std::endl;
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// Told when a clear of the web view's data has ended, done or not.
using ClearEnded = std::shared_ptr<std::promise<void>>;

// How long a sign-out waits for the web view's clear: its data goes either way; the wait only keeps the clear
// from landing on what the pages write after the sign-out answered.
constexpr auto kClearWait = std::chrono::seconds(10);

void on_website_data_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearEnded> ended(static_cast<ClearEnded*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    std::cerr << "[Auth] Could not clear the web view's data: " << (error ? error->message : "unknown") << std::endl;
    g_clear_error(&error);
  }
  (*ended)->set_value();
}

}  // namespace

GtkApp::GtkApp(config::Context context, std::vector<std::string> args, GtkShellOptions options,
               std::vector<std::string> login_args, const std::filesystem::path& runtime_dir, CommandHandler commands,
               AssetServer assets)
    : context_(std::move(context)),
      args_(std::move(args)),
      options_(std::move(options)),
      bridge_(context_.authority, std::move(commands)),
      notifier_(context_.product_name, write_icon(runtime_dir / context_.identifier / "icons").string()),
      login_item_(context_.identifier, context_.product_name, program_path(), std::move(login_args)) {
  trays_ = std::make_unique<IndicatorTrays>(runtime_dir / context_.identifier / "icons",
                                            [this](std::string_view id) { on_menu_item(id); });
  skip_dmabuf_renderer_without_gpu();
  settle_web_caret_blink(gtk_settings_get_default());
  web_context_ = private_web_context(xdg::app_data_dir(context_.identifier));
  register_app_scheme(
      web_context_, std::move(assets),
      [this](PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
        on_posted(std::move(call), std::move(reply));
      },
      [this](PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
        on_fetched(std::move(call), std::move(reply));
      });
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

GtkApp::~GtkApp() {
  if (options_.automation) g_signal_handlers_disconnect_by_data(web_context_, this);
  // A view still alive holds its own reference.
  g_object_unref(web_context_);
}

void GtkApp::create_windows() {
  WebWindowHooks hooks{
      .on_message = [this](const std::string& message, const std::string& page_url,
                           ReplyFn reply) { on_page_message(*main_, message, page_url, std::move(reply)); },
      .on_external_link =
          [this](const std::string& url) {
            // Only addresses a browser or the mail and phone handlers open are handed on. A computer with no
            // program for the address is told to the page, which says so: the student's click is not lost.
            if (!config::permissions::scope_allows(context_.authority.global_scopes.at("opener"), url)) return;
            if (auto opened = open_url(url); !opened) {
              std::cerr << "[opener] " << opened.error() << std::endl;
              emit("link-not-opened", base::json::Ordered{{"url", url}});
            }
          },
      .on_destroyed = [this] { request_exit(std::nullopt); },
      .on_new_document = [this] { bridge_.subscriptions().drop_window(context_.main_window.label); },
  };
  main_ = std::make_unique<WebWindow>(context_.main_window, web_context_, config::app_icon_png(),
                                      bridge_protocol::kHandlerName, std::move(hooks),
                                      WebWindowOptions{.controlled_by_automation = options_.automation,
                                                       .dom_ready_probe = options_.dom_ready_probe,
                                                       .mock_capture_devices = options_.mock_capture_devices});
}

void GtkApp::on_page_message(WebWindow& window, const std::string& message, const std::string& page_url,
                             ReplyFn reply) {
  auto request = bridge_protocol::parse_request(message);
  if (!request) return reply({false, request.error()});
  config::permissions::Requester requester{window.label(), is_app_url(page_url)};
  bridge_.call(
      *this, requester, std::move(request->cmd), std::move(request->body),
      [reply = std::move(reply)](CommandCall::Outcome outcome) {
        reply({outcome.ok, std::move(outcome.text), outcome.session});
      },
      std::nullopt, false, request->session);
}

void GtkApp::call_from_scheme(PostedCall& call, std::function<void(CommandCall::Outcome)> reply, bool bytes_answer) {
  auto args = bridge_protocol::parse_posted_args(call.args);
  if (!args) return reply({false, args.error()});
  auto session = bridge_protocol::parse_session(call.session);
  if (!session) return reply({false, session.error()});
  const bool from_main = main_ && !main_->destroyed() && call.view == main_->view();
  config::permissions::Requester requester{from_main ? std::string_view(main_->label()) : std::string_view(),
                                           is_app_url(call.page_url)};
  std::optional<std::string> posted;
  if (!bytes_answer) posted = std::move(call.body);
  bridge_.call(*this, requester, std::move(call.name), CallBody(std::move(*args)), std::move(reply), std::move(posted),
               bytes_answer, *session);
}

void GtkApp::on_posted(PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
  call_from_scheme(call, std::move(reply), false);
}

void GtkApp::on_fetched(PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
  call_from_scheme(call, std::move(reply), true);
}

void GtkApp::deliver(const RunEvent& event) {
  if (event.kind == RunEventKind::Exit) loop_ended_ = true;
  if (on_run_event_) on_run_event_(*this, event);
}

Window* GtkApp::window(std::string_view label) {
  if (main_ && !main_->destroyed() && main_->label() == label) return main_.get();
  return nullptr;
}

// Each emission reaches the page once, whatever the number of its handlers, and only while it listens.
void GtkApp::emit(std::string_view event, const base::json::Ordered& payload) {
  if (!main_ || !bridge_.subscriptions().listens(event, main_->label())) return;
  main_->evaluate(bridge_protocol::event_script(event, payload));
}

void GtkApp::run_on_main_thread(std::function<void()> task) { post_to_main(std::move(task)); }

Status GtkApp::post_to_main_thread(std::function<void()> task) {
  if (loop_ended_) return fail("the event loop has ended");
  post_to_main(std::move(task));
  return {};
}

// Linux has no Dock: accessory activation keeps the window out of the taskbar and the pager, and the
// hidden window leaves the tray as the only way in.
void GtkApp::set_activation(Activation activation) {
  if (main_) main_->set_skip_taskbar(activation == Activation::Accessory || context_.main_window.skip_taskbar);
}

Result<std::filesystem::path> GtkApp::app_data_dir() { return xdg::app_data_dir(context_.identifier); }

void GtkApp::exit(int code) {
  on_main([this, code] { request_exit(code); });
}

void GtkApp::restart() {
  on_main([this] {
    restart_ = true;
    request_exit(0);
  });
}

void GtkApp::request_exit(std::optional<int> code) {
  bool prevented = false;
  deliver({RunEventKind::ExitRequested, code, [&prevented] { prevented = true; }});
  if (prevented) {
    restart_ = false;
    return;
  }
  exit_code_ = code.value_or(0);
  if (gtk_main_level() > 0) gtk_main_quit();
}

Menu GtkApp::default_menu() { return linux_::default_menu(context_.product_name); }

Status GtkApp::set_menu(const Menu& menu) {
  auto keys = shortcuts(menu);
  if (!keys) return fail(keys.error());
  if (main_)
    main_->set_shortcuts(std::move(*keys), [this](const Shortcut& shortcut) {
      if (shortcut.action == MenuItem::Action::Quit)
        request_exit(std::nullopt);
      else
        on_menu_item(shortcut.item_id);
    });
  return {};
}

void GtkApp::set_menu_handler(MenuHandler handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

void GtkApp::on_menu_item(std::string_view id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

void GtkApp::clear_website_data() {
  auto ended = std::make_shared<std::promise<void>>();
  auto cleared = ended->get_future();
  // The context lives as long as this app, which outlives its main loop's tasks.
  post_to_main([context = web_context_, ended] {
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0,
                                      nullptr, on_website_data_cleared, new ClearEnded(ended));
  });
  // The main thread runs the clear and cannot wait for it; a command's thread waits, so that the pages'
  // writes after its answer (the computer's own flags) come after the clear.
  if (!is_main_thread()) cleared.wait_for(kClearWait);
}

Status GtkApp::open_url(std::string_view url) {
  GAppLaunchContext* context = launch_context_for_other_programs();
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(std::string(url).c_str(), context, &error);
  g_object_unref(context);
  if (opened) return {};
  std::string text = error ? error->message : "no handler";
  g_clear_error(&error);
  return fail("open url: " + text);
}

}  // namespace ovaro::platform::linux_
