#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/keychain.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/system_info.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto shell = ovaro::platform::linux_::make_gtk_shell(args);
  std::error_code ec;
  ovaro::app::RunOptions options{.env_search_start = std::filesystem::current_path(ec), .setup = {}};
  ovaro::platform::Facilities facilities{.keychain = ovaro::platform::linux_::make_secret_keychain(),
                                         .system_info = ovaro::platform::linux_::make_system_info(),
                                         .screen = ovaro::platform::linux_::make_x11_screen_capture()};
  return ovaro::app::run(*shell, std::move(facilities), options);
}
