#include "platform/linux/gst_plugins.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "config/resource_dir.h"

namespace ovaro::platform::linux_ {

PluginPathSetting plugin_path_setting(const std::filesystem::path& folder, const char* versioned, const char* plain) {
  PluginPathSetting setting{versioned ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH", folder.string()};
  std::string_view rest = versioned ? versioned : plain ? plain : "";
  // A restarted program inherits the path it set itself: the folder is not put in twice.
  const std::string& first = setting.value;
  if (rest == first || rest.starts_with(first + ":")) rest.remove_prefix(std::min(rest.size(), first.size() + 1));
  if (!rest.empty()) setting.value += ":" + std::string(rest);
  return setting;
}

void use_shipped_gst_plugins() {
  auto resources = config::resource_dir::resource_dir();
  if (!resources) return;
  auto folder = *resources / "gstreamer-1.0";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  auto setting = plugin_path_setting(folder, std::getenv("GST_PLUGIN_PATH_1_0"), std::getenv("GST_PLUGIN_PATH"));
  setenv(setting.variable, setting.value.c_str(), 1);
}

}  // namespace ovaro::platform::linux_
