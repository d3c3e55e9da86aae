#include "program/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/allocator.h"
#include "config/assets.h"
#include "platform/linux/entry.h"
#include "platform/linux/gst_plugins.h"
#include "platform/linux/web_media_remote.h"

namespace ovaro::program {

namespace {

// The embedded files, less those a test asked to be missing.
platform::linux_::AssetServer asset_server(std::vector<std::string> missing) {
  if (missing.empty()) return config::assets::serve;
  return [missing = std::move(missing)](std::string_view path) -> std::optional<config::assets::Response> {
    if (std::ranges::find(missing, path) != missing.end()) return std::nullopt;
    return config::assets::serve(path);
  };
}

}  // namespace

int run_program(int argc, char** argv, const platform::linux_::GtkShellOptions& options) {
  using platform::linux_::KillScope;
  // The core makes its own files private whatever the umask; what the web view and the libraries under
  // it write into the home folder (website data, font, shader and media plug-in caches) only the umask
  // reaches, and the web view's helper processes inherit it: folders 0700, files 0600.
  ::umask(077);
  base::return_large_blocks_to_system();
  // Before GTK and the web view start: the web process inherits the environment it sees then.
  platform::linux_::use_shipped_gst_plugins();
  platform::linux_::keep_web_media_off_pipewire();
  std::vector<std::string> args(argv, argv + argc);
  auto shell = platform::linux_::make_gtk_shell(args, asset_server(options.missing_assets), options);
  std::error_code ec;
  app::RunOptions run_options{.env_search_start = std::filesystem::current_path(ec), .setup = {}};
  return app::run(*shell,
                  platform::linux_::facilities(options.kill_own_session_only ? KillScope::own_session : KillScope::any),
                  run_options);
}

}  // namespace ovaro::program
