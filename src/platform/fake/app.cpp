#include "platform/fake/app.h"

namespace ovaro::platform::fake {

FakeApp::FakeApp(std::filesystem::path data_dir, std::vector<std::string> args)
    : data_dir_(std::move(data_dir)), args_(std::move(args)) {}

void FakeApp::create_window(const config::WindowConfig& config) {
  std::lock_guard lock(mutex_);
  auto& window = windows_[config.label];
  window.visible = config.visible;
}

void FakeApp::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

Window* FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeApp::emit(std::string_view event, const base::json::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  if (sink_) sink_(events_.back());
}

void FakeApp::run_on_main_thread(std::function<void()> task) {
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

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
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
