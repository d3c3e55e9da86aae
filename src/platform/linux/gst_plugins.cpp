#include "platform/linux/gst_plugins.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "resource_dir.h"

namespace ovaro::platform::linux_ {

std::string plugin_search_path(const std::filesystem::path& folder, const char* current) {
  std::string path = folder.string();
  std::string_view rest = current ? current : "";
  // A restarted program inherits the path it set itself: the folder is not put in twice.
  if (rest == path || rest.starts_with(path + ":")) rest.remove_prefix(std::min(rest.size(), path.size() + 1));
  if (!rest.empty()) path += ":" + std::string(rest);
  return path;
}

void use_shipped_gst_plugins() {
  auto resources = resources::resource_dir();
  if (!resources) return;
  auto folder = *resources / "gstreamer-1.0";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  setenv("GST_PLUGIN_PATH", plugin_search_path(folder, std::getenv("GST_PLUGIN_PATH")).c_str(), 1);
}

}  // namespace ovaro::platform::linux_
