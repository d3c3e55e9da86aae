#include "platform/fake/shell.h"

#include <iostream>

namespace ovaro::platform::fake {

FakeShell::FakeShell(std::filesystem::path data_dir, std::vector<std::string> args)
    : app(std::move(data_dir), std::move(args)) {}

Status FakeShell::build(const config::Context& context) {
  if (!build_result) return build_result;
  built = context;
  return {};
}

int FakeShell::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  if (!built) return 1;  // as a shell whose build failed: there is no window to open
  app.create_window(built->main_window);
  if (setup_) {
    if (auto ok = setup_(app); !ok) {
      std::cerr << "Failed to setup app: " << ok.error() << std::endl;
      return 1;
    }
  }
  deliver({RunEventKind::Ready, std::nullopt, {}});
  for (auto& step : script) step(*this);
  deliver({RunEventKind::Exit, std::nullopt, {}});
  return loop_exit_status;
}

void FakeShell::deliver(const RunEvent& event) {
  if (on_event_) on_event_(app, event);
}

CommandCall::Outcome FakeShell::call(const std::string& name, CallBody body) {
  std::promise<CommandCall::Outcome> answered;
  auto outcome = answered.get_future();
  CommandCall call{name, std::move(body), [&answered](CommandCall::Outcome o) { answered.set_value(std::move(o)); }};
  if (!handler_ || !handler_(app, call)) return {false, command_not_found(name)};
  return outcome.get();
}

}  // namespace ovaro::platform::fake
