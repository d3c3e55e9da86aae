/*
 * The fake application keeps windows, events, menus and requests in memory, where a test can read
 * them back. One mutex guards the recorded state, and a separate recursive one makes main-thread
 * tasks run one at a time on whichever thread asks. Tasks finish before the call that posted them
 * returns, so tests need no waiting.
 */
#include "platform/fake/app.h"

namespace ovaro::platform::fake {

bool FakeWindow::request_close() {
  bool prevented = false;
  // The callback refers to a local variable, so a listener may call it only while it is handling
  // the event.
  WindowEvent event{WindowEvent::Kind::CloseRequested, [&prevented] { prevented = true; }};
  // Each listener hears the request, even after an earlier one has prevented it.
  for (auto& listener : listeners) listener(event);
  if (!prevented) visible = false;
  return prevented;
}

FakeApp::FakeApp(std::filesystem::path data_dir, std::vector<std::string> args)
    : default_menu_model{MenuItem::submenu("Ovaro Student", {MenuItem::quit("Quit Ovaro Student", "CmdOrCtrl+Q")})},
      data_dir_(std::move(data_dir)),
      args_(std::move(args)) {}

void FakeApp::create_window(const config::WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A label already in use keeps its window, listeners and other flags; only the visibility
  // changes.
  auto& window = windows_[config.label];
  window.visible = config.visible;
}

void FakeApp::create_window(std::string label, bool visible) {
  config::WindowConfig config;
  config.label = std::move(label);
  config.visible = visible;
  // Called without holding mutex_, which is not recursive and is taken by the overload.
  create_window(config);
}

void FakeApp::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

Window* FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // The pointer outlives the lock: map elements do not move, and no method here removes a window.
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeApp::emit(std::string_view event, const base::json::Ordered& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), base::json::dump(payload)});
  // The sink runs with mutex_ held, so events reach it in recorded order, but it must not call
  // methods that take mutex_, such as events() or emit().
  if (sink_) sink_(events_.back());
}

void FakeApp::run_on_main_thread(std::function<void()> task) {
  // Being recursive, this lock lets a task run another main-thread task from inside itself.
  std::lock_guard lock(main_thread_);
  task();
}

void FakeApp::set_activation(Activation activation) {
  std::lock_guard lock(mutex_);
  activation_ = activation;
}

Result<std::filesystem::path> FakeApp::app_data_dir() {
  if (data_dir_.empty()) return fail("no application data directory");
  return data_dir_;
}

void FakeApp::end_event_loop() { loop_ended_ = true; }

Status FakeApp::post_to_main_thread(std::function<void()> task) {
  // A refused task is never run. run_on_main_thread() has no such check and still works after the
  // loop has ended.
  if (loop_ended_) return fail("the event loop has ended");
  run_on_main_thread(std::move(task));
  return {};
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only recorded: the caller carries on, and a later call replaces the code.
  exit_code_ = code;
}

void FakeApp::restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

Activation FakeApp::activation() const {
  std::lock_guard lock(mutex_);
  return activation_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool FakeApp::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace ovaro::platform::fake

namespace ovaro::platform::fake {

Status FakeApp::set_menu(const Menu& menu) {
  // A prepared failure returns before the assignment, so a menu installed earlier stays.
  if (!set_menu_result) return set_menu_result;
  std::lock_guard lock(mutex_);
  installed_menu_ = menu;
  return {};
}

void FakeApp::set_menu_handler(MenuHandler handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

Status FakeApp::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

void FakeApp::click(std::string_view item_id) {
  MenuHandler handler;
  {
    // The handler is copied and the lock released before it runs, because a handler may call
    // emit() or exit(), which take mutex_ themselves.
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  // Capturing by reference works because the task ends before this call returns. Without a handler
  // a click does nothing.
  if (handler) run_on_main_thread([&] { handler(item_id); });
}

std::optional<Menu> FakeApp::installed_menu() const {
  std::lock_guard lock(mutex_);
  return installed_menu_;
}

bool FakeApp::has_menu_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(menu_handler_);
}

std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

}  // namespace ovaro::platform::fake
