#pragma once
// The application context assembled at start: identity, version, the window `main` and the updater.
#include <string>

#include "base/result.h"

namespace ovaro::config {

inline constexpr const char* kIdentifier = "com.velqor.ovaro.student";
inline constexpr const char* kProductName = "Ovaro Student";

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;  // the package version, major.minor.patch
  WindowConfig main_window;
  std::string update_endpoint;
};

Result<Context> generate_context();

}  // namespace ovaro::config
