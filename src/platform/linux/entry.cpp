#include "platform/linux/entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/allocator.h"
#include "config/assets.h"
#include "platform/linux/dbus_radio.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/device_probes.h"
#include "platform/linux/gst_plugins.h"
#include "platform/linux/keyboard_grab.h"
#include "platform/linux/keychain.h"
#include "platform/linux/processes.h"
#include "platform/linux/system_info.h"
#include "platform/linux/wayland_screen.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/x11_screen.h"

namespace ovaro::platform::linux_ {

Facilities facilities(KillScope kill_scope) {
  const bool wayland = current_desktop_session() == DesktopSession::wayland;
  return Facilities{.keychain = make_secret_keychain(),
                    .system_info = make_system_info(),
                    .screen = wayland ? make_wayland_screen_capture() : make_x11_screen_capture(),
                    .processes = make_processes("/proc", kill_scope),
                    .keyboard = wayland ? make_shortcuts_inhibit() : make_keyboard_grab(),
                    .devices = make_device_probes(default_device_probe_options()),
                    .radio = make_dbus_radio(),
                    .window_powers = wayland ? WindowPowers{.keep_above = false, .take_focus = false} : WindowPowers{}};
}

namespace {

// The embedded files, less those a test asked to be missing.
AssetServer asset_server(std::vector<std::string> missing) {
  if (missing.empty()) return config::assets::serve;
  return [missing = std::move(missing)](std::string_view path) -> std::optional<config::assets::Response> {
    if (std::ranges::find(missing, path) != missing.end()) return std::nullopt;
    return config::assets::serve(path);
  };
}

}  // namespace

int run_program(int argc, char** argv, const GtkShellOptions& options) {
  // The core makes its own files private whatever the umask; what the web view and the libraries under
  // it write into the home folder (website data, font, shader and media plug-in caches) only the umask
  // reaches, and the web view's helper processes inherit it: folders 0700, files 0600.
  ::umask(077);
  base::return_large_blocks_to_system();
  // Before GTK and the web view start: the web process inherits the environment it sees then.
  use_shipped_gst_plugins();
  std::vector<std::string> args(argv, argv + argc);
  auto shell = make_gtk_shell(args, asset_server(options.missing_assets), options);
  std::error_code ec;
  app::RunOptions run_options{.env_search_start = std::filesystem::current_path(ec), .setup = {}};
  return app::run(*shell, facilities(options.kill_own_session_only ? KillScope::own_session : KillScope::any),
                  run_options);
}

}  // namespace ovaro::platform::linux_
