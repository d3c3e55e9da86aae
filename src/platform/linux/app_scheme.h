#pragma once
// The app's own URL scheme: "ovaro://localhost/<path>" serves the pages embedded in the executable.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ovaro::platform::linux_ {

inline constexpr const char* kAppScheme = "ovaro";
inline constexpr std::string_view kAppOrigin = "ovaro://localhost";

using AssetServer = std::function<std::optional<config::assets::Response>(std::string_view request_path)>;

// The address of a page of the app, e.g. "index.html" -> "ovaro://localhost/index.html".
std::string app_url(std::string_view page);

// Whether an address belongs to the app's own origin (blob addresses made by its pages included).
bool is_app_url(std::string_view url);

// Registers the scheme on the context as secure and CORS-enabled (workers, crypto and media need a
// secure origin) and serves every request of the app's origin from `assets`; others are not found.
void register_app_scheme(WebKitWebContext* context, AssetServer assets);

}  // namespace ovaro::platform::linux_
