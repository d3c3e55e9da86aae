#include "background/tray.h"

#include <gtest/gtest.h>

#include "background/lifecycle.h"
#include "background/setup.h"
#include "config/icon.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "testing/eventually.h"
#include "testing/temp_db.h"

namespace ovaro::background::tray {
namespace {

using platform::TrayEvent;
using platform::TrayMenuItem;
using platform::fake::FakeApp;

class Tray : public ::testing::Test {
 protected:
  Tray() : app({}, {"ovaro-student"}) { app.create_window("main", false); }
  platform::fake::FakeTrayIcon* icon() { return app.fake_trays().icon("kivo"); }
  std::string status_line() {
    for (const auto& item : icon()->menu())
      if (item.id == "kivo-status") return item.text;
    return "(none)";
  }
  status::WatchSources sources() {
    return {.db = store.db,
            .keychain = std::make_shared<platform::fake::MemoryKeychain>(),
            .clock = std::make_shared<base::ManualClock>()};
  }
  FakeApp app;
  testing::TempDb store;
};

TEST_F(Tray, BuildsTheMenuInOrder) {
  ASSERT_TRUE(build(app));
  ASSERT_NE(icon(), nullptr);
  struct Expected {
    TrayMenuItem::Kind kind;
    const char* id;
    const char* text;
    bool enabled;
  };
  std::vector<Expected> expected{
      {TrayMenuItem::Kind::Normal, "kivo-open", "Open Kivo", true},
      {TrayMenuItem::Kind::Separator, "", "", true},
      {TrayMenuItem::Kind::Normal, "kivo-status", "Everything is sent", false},
      {TrayMenuItem::Kind::Normal, "kivo-sync", "Sync now", true},
      {TrayMenuItem::Kind::Separator, "", "", true},
      {TrayMenuItem::Kind::Normal, "kivo-quit", "Quit Kivo", true},
  };
  auto menu = icon()->menu();
  ASSERT_EQ(menu.size(), expected.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].enabled, expected[i].enabled);
  }
  EXPECT_EQ(icon()->tooltip(), "Kivo: Everything is sent");
  auto png = config::app_icon_png();
  EXPECT_EQ(icon()->icon(), std::vector<unsigned char>(png.begin(), png.end()));
}

TEST(AppIcon, IsA32By32RgbaPng) {
  auto png = config::app_icon_png();
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 32);  // width
  EXPECT_EQ(be32(20), 32);  // height
  EXPECT_EQ(png[24], 8);    // bits per channel
  EXPECT_EQ(png[25], 6);    // colour type: RGBA
}

TEST(TrayStatus, Texts) {
  EXPECT_EQ(status_text(0), "Everything is sent");
  EXPECT_EQ(status_text(1), "Sending 1 item");
  EXPECT_EQ(status_text(2), "Sending 2 items");
  EXPECT_EQ(status_text(4294967295u), "Sending 4294967295 items");
}

TEST_F(Tray, RefreshRewritesStatusLineAndTooltip) {
  ASSERT_TRUE(build(app));
  refresh(app, 2);
  EXPECT_EQ(status_line(), "Sending 2 items");
  EXPECT_EQ(icon()->tooltip(), "Kivo: Sending 2 items");
  refresh(app, 0);
  EXPECT_EQ(status_line(), "Everything is sent");
  EXPECT_EQ(icon()->tooltip(), "Kivo: Everything is sent");
}

TEST_F(Tray, RefreshWithoutAStatusItemStillSetsTheTooltip) {
  ASSERT_TRUE(
      app.trays().build({.id = "kivo", .png = config::app_icon_png(), .tooltip = "old", .menu = {}, .on_event = {}}));
  refresh(app, 1);
  EXPECT_EQ(icon()->tooltip(), "Kivo: Sending 1 item");
}

TEST_F(Tray, RefreshWithoutATrayDoesNothing) {
  refresh(app, 3);
  EXPECT_EQ(app.fake_trays().count(), 0u);
}

TEST_F(Tray, DoubleClickShowsTheWindowSingleClickDoesNot) {
  ASSERT_TRUE(build(app));
  for (auto kind : {TrayEvent::Kind::Click, TrayEvent::Kind::Enter, TrayEvent::Kind::Move, TrayEvent::Kind::Leave}) {
    icon()->deliver({kind, platform::MouseButton::Left});
    EXPECT_FALSE(app.main_window()->visible);
  }
  for (auto button : {platform::MouseButton::Left, platform::MouseButton::Right}) {
    app.main_window()->visible = false;
    app.main_window()->focused = false;
    icon()->deliver({TrayEvent::Kind::DoubleClick, button});
    EXPECT_TRUE(app.main_window()->visible);
    EXPECT_TRUE(app.main_window()->focused);
  }
}

TEST_F(Tray, BackgroundSetupBuildsTheTrayBeforeTheLifecycleAndStartsTheWatcher) {
  store.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('a', 'answer', '{}', 1, 'failed')");
  auto watcher = background::setup(app, sources());
  ASSERT_TRUE(watcher);
  EXPECT_NE(icon(), nullptr);
  EXPECT_TRUE(app.installed_menu());
  EXPECT_TRUE(app.main_window()->visible);
  // The watcher's first pass tells the tray at once what waits.
  EXPECT_TRUE(testing::eventually([&] { return status_line() == "Sending 1 item"; }));
}

TEST_F(Tray, TrayFailureFailsTheBackgroundSetup) {
  app.fake_trays().build_result = fail("tray icon: not a picture");
  auto result = background::setup(app, sources());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tray icon: not a picture");
  EXPECT_FALSE(app.installed_menu());  // the lifecycle set-up never ran
  EXPECT_FALSE(app.main_window()->visible);
}

}  // namespace
}  // namespace ovaro::background::tray
