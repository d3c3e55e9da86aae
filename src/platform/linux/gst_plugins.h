#pragma once
// The GStreamer plugins the program ships itself (the recorder's `autovideoflip`), found by the web
// process through the plugin search path in the environment, which it inherits from the program.
#include <filesystem>
#include <string>

namespace ovaro::platform::linux_ {

struct PluginPathSetting {
  const char* variable;  // the variable GStreamer reads
  std::string value;
};

// The search path with `folder` first and the user's own entries kept after it. GStreamer reads
// GST_PLUGIN_PATH_1_0 (`versioned`) when it is set and GST_PLUGIN_PATH (`plain`) only otherwise.
PluginPathSetting plugin_path_setting(const std::filesystem::path& folder, const char* versioned, const char* plain);

// Puts "gstreamer-1.0" of the resource folder first on the plugin search path; nothing when it is missing.
// Called before the web view starts and before any other thread reads the environment.
void use_shipped_gst_plugins();

}  // namespace ovaro::platform::linux_
