#pragma once
// The application context assembled at start: identity, version, the window `main` and the updater.
#include <string>

#include "base/result.h"
#include "config/permissions.h"

namespace ovaro::config {

inline constexpr const char* kIdentifier = "com.velqor.ovaro.student";
inline constexpr const char* kProductName = "Ovaro Student";

// A window as the shell creates it; sizes are logical pixels of the inner area.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";  // a page of the app's own scheme
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focused = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;  // the package version, major.minor.patch
  WindowConfig main_window;
  permissions::Authority authority;
  std::string update_endpoint;
};

Result<Context> generate_context();

}  // namespace ovaro::config
