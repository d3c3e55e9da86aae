#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "config/assets.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/keychain.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto shell = ovaro::platform::linux_::make_gtk_shell(args, ovaro::config::assets::serve);
  std::error_code ec;
  ovaro::app::RunOptions options{.env_search_start = std::filesystem::current_path(ec), .setup = {}};
  ovaro::platform::Facilities facilities{.keychain = ovaro::platform::linux_::make_secret_keychain()};
  return ovaro::app::run(*shell, std::move(facilities), options);
}
