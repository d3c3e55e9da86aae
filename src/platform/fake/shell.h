#pragma once
// A shell double: records plugins and the built context, and runs a scripted loop: create the windows,
// run the set-up hook, deliver Ready, then the test's script, then Exit.
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "platform/fake/app.h"
#include "platform/shell.h"

namespace ovaro::platform::fake {

class FakeShell : public Shell {
 public:
  using Step = std::function<void(FakeShell&)>;

  explicit FakeShell(std::filesystem::path data_dir = {}, std::vector<std::string> args = {});

  void add_plugin(Plugin plugin) override { plugins.push_back(std::move(plugin)); }
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  Status build(const config::Context& context) override;
  int run(RunEventHandler on_event) override;

  // Inside a script step: deliver a run event, or call a command and wait for its one outcome.
  void deliver(const RunEvent& event);
  CommandCall::Outcome call(const std::string& name, CallBody body);
  CommandCall::Outcome call(const std::string& name, const base::json::Json& args) {
    return call(name, CallBody(args));
  }

  FakeApp app;
  std::vector<Plugin> plugins;
  std::optional<config::Context> built;
  std::vector<Step> script;
  Status build_result;       // what build() answers
  int loop_exit_status = 0;  // what run() returns after the script

 private:
  SetupHook setup_;
  CommandHandler handler_;
  RunEventHandler on_event_;
};

}  // namespace ovaro::platform::fake
