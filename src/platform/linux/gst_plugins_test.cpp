#include "platform/linux/gst_plugins.h"

#include <gtest/gtest.h>

namespace ovaro::platform::linux_ {
namespace {

constexpr const char* kFolder = "/opt/ovaro/share/gstreamer-1.0";

TEST(GstPlugins, ShippedFolderComesFirstAndTheUsersEntriesStay) {
  struct Case {
    const char* current;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "/opt/ovaro/share/gstreamer-1.0"},
      {"", "/opt/ovaro/share/gstreamer-1.0"},
      {"/home/u/gst", "/opt/ovaro/share/gstreamer-1.0:/home/u/gst"},
      {"/home/u/gst:/usr/local/gst", "/opt/ovaro/share/gstreamer-1.0:/home/u/gst:/usr/local/gst"},
      // set by this program before a restart
      {"/opt/ovaro/share/gstreamer-1.0", "/opt/ovaro/share/gstreamer-1.0"},
      {"/opt/ovaro/share/gstreamer-1.0:/home/u/gst", "/opt/ovaro/share/gstreamer-1.0:/home/u/gst"},
      // a different folder that merely starts with the same text
      {"/opt/ovaro/share/gstreamer-1.0-old", "/opt/ovaro/share/gstreamer-1.0:/opt/ovaro/share/gstreamer-1.0-old"},
  };
  for (const auto& c : cases) {
    auto setting = plugin_path_setting(kFolder, nullptr, c.current);
    EXPECT_STREQ(setting.variable, "GST_PLUGIN_PATH");
    EXPECT_EQ(setting.value, c.expected) << (c.current ? c.current : "(unset)");
  }
}

// GStreamer ignores GST_PLUGIN_PATH while GST_PLUGIN_PATH_1_0 is set: the folder goes where it is read.
TEST(GstPlugins, TheVersionedVariableWinsWhenTheUserSetIt) {
  auto setting = plugin_path_setting(kFolder, "/home/u/gst-1.0", "/home/u/gst");
  EXPECT_STREQ(setting.variable, "GST_PLUGIN_PATH_1_0");
  EXPECT_EQ(setting.value, "/opt/ovaro/share/gstreamer-1.0:/home/u/gst-1.0");
  EXPECT_EQ(plugin_path_setting(kFolder, "", "/home/u/gst").value, "/opt/ovaro/share/gstreamer-1.0");
}

}  // namespace
}  // namespace ovaro::platform::linux_
