// A test helper, built only with the tests: a program that, once its window shell runs, puts a script in
// place of its own file, as an update does, and asks the shell to restart. The script leaves a mark, so
// a test can tell that the restart started the file now at the program's path, not the replaced one.
//   restart_probe <folder>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "config/context.h"
#include "platform/linux/gtk_shell.h"

namespace fs = std::filesystem;
using namespace ovaro;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path folder = argv[1];
  // Started a second time: the restart ran the replaced program. Stop here instead of swapping again.
  if (fs::exists(folder / "swapped")) return 7;

  auto shell = platform::linux_::make_gtk_shell({self.string(), folder.string()}, {});
  config::Context context;
  context.identifier = "test.ovaro.restart";
  context.product_name = "Ovaro Restart Probe";
  if (auto built = shell->build(context); !built) return 3;
  shell->set_setup([&](platform::App& app) -> Status {
    if (auto ok = base::write_file(folder / "swapped", ""); !ok) return ok;
    fs::rename(self, fs::path(self.string() + ".old"));
    if (auto ok = base::write_file(self, "#!/bin/sh\necho restarted > \"$1/marker\"\n"); !ok) return ok;
    fs::permissions(self, fs::perms(0755));
    app.restart();
    return {};
  });
  return shell->run([](platform::App&, const platform::RunEvent&) {});
}
