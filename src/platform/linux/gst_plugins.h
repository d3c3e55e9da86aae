#pragma once
// The GStreamer plugins the program ships itself (the recorder's `autovideoflip`), found by the web
// process through GST_PLUGIN_PATH, which it inherits from the program.
#include <filesystem>
#include <string>

namespace ovaro::platform::linux_ {

// GST_PLUGIN_PATH with `folder` first and the user's own entries kept after it.
std::string plugin_search_path(const std::filesystem::path& folder, const char* current);

// Puts "gstreamer-1.0" of the resource folder first on GST_PLUGIN_PATH; nothing when it is missing.
// Called before the web view starts and before any other thread reads the environment.
void use_shipped_gst_plugins();

}  // namespace ovaro::platform::linux_
