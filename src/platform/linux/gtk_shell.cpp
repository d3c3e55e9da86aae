#include "platform/linux/gtk_shell.h"

namespace ovaro::platform::linux_ {
namespace {

// Until the GTK window is built, building the application fails with a clear message instead of
// starting a process that can show nothing.
class UnbuiltShell : public Shell {
 public:
  void add_plugin(Plugin) override {}
  void set_setup(SetupHook) override {}
  void set_command_handler(CommandHandler) override {}
  Status build(const config::Context&) override { return fail("not implemented: the GTK window shell"); }
  int run(RunEventHandler) override { return 101; }
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(std::vector<std::string>) { return std::make_unique<UnbuiltShell>(); }

}  // namespace ovaro::platform::linux_
