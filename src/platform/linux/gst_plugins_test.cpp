#include "platform/linux/gst_plugins.h"

#include <gtest/gtest.h>

namespace ovaro::platform::linux_ {
namespace {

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
  for (const auto& c : cases)
    EXPECT_EQ(plugin_search_path("/opt/ovaro/share/gstreamer-1.0", c.current), c.expected)
        << (c.current ? c.current : "(unset)");
}

}  // namespace
}  // namespace ovaro::platform::linux_
