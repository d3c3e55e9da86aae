#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/linux/xdg.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

using testing::ScopedEnv;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XdgAutostart, EnableWritesTheEntryDisableRemovesIt) {
  testing::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  XdgAutostart item("com.velqor.ovaro.student", "Ovaro Student", "/opt/ovaro/bin/ovaro-student", {"--background"});
  auto entry = dir / "autostart" / "com.velqor.ovaro.student.desktop";

  EXPECT_EQ(item.is_enabled(), false);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Ovaro Student\n"
            "Exec=\"/opt/ovaro/bin/ovaro-student\" \"--background\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".part"));
  ASSERT_TRUE(item.enable());  // enabling again rewrites the same entry
  EXPECT_EQ(item.is_enabled(), true);

  ASSERT_TRUE(item.disable());
  EXPECT_EQ(item.is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(item.disable());  // nothing left to remove is no failure
}

TEST(XdgAutostart, ExecQuotesReservedCharacters) {
  XdgAutostart item("id", "Name", "/home/a b/$x/\"q\"/`c`/100%/back\\slash/ovaro", {"--background"});
  auto entry = item.entry();
  auto exec = entry.substr(entry.find("Exec="));
  exec = exec.substr(0, exec.find('\n'));
  EXPECT_EQ(exec, R"(Exec="/home/a b/\\$x/\\"q\\"/\\`c\\`/100%%/back\\\\slash/ovaro" "--background")");
}

TEST(XdgAutostart, FallsBackToHomeConfigAndFailsWithoutAHome) {
  testing::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  XdgAutostart item("com.velqor.ovaro.student", "Ovaro Student", "/bin/ovaro", {"--background"});
  ASSERT_TRUE(item.enable());
  EXPECT_TRUE(std::filesystem::exists(dir / ".config/autostart/com.velqor.ovaro.student.desktop"));

  ScopedEnv no_home("HOME", std::nullopt);
  auto enabled = item.is_enabled();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "cannot resolve XDG_CONFIG_HOME: HOME is not set");
}

TEST(XdgAutostart, UnwritableFolderIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "file").string());  // a file where the folder should be
  XdgAutostart item("id", "Name", "/bin/ovaro", {});
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("autostart: ")) << enabled.error();
}

TEST(Xdg, AppDataDir) {
  testing::TempDir dir;
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(xdg::app_data_dir("com.velqor.ovaro.student"), dir / "data/com.velqor.ovaro.student");
  }
  for (std::optional<std::string> unusable :
       {std::optional<std::string>(), std::optional<std::string>("relative/dir"), std::optional<std::string>("")}) {
    ScopedEnv data("XDG_DATA_HOME", unusable);
    ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(xdg::app_data_dir("com.velqor.ovaro.student"), dir / ".local/share/com.velqor.ovaro.student");
  }
}

}  // namespace
}  // namespace ovaro::platform::linux_
