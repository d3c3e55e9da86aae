/*
 * Checks the tray's texts, menu and events on a fake app, from `status_text` alone up to the whole
 * background set-up with its watcher. The database tests insert rows, call `status::tell` and read
 * the status line back, which covers the counting, the wording and the refresh together. The
 * fixture supplies a hidden window and a temporary database but leaves building the tray to the
 * tests, since some need it absent, failing or without a status item.
 */
#include "background/tray.h"

#include <gtest/gtest.h>

#include "background/lifecycle.h"
#include "background/setup.h"
#include "background/status.h"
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
  // Null until a tray "kivo" is built; `status_line` dereferences it, so that helper may be called
  // only after a build.
  platform::fake::FakeTrayIcon* icon() { return app.fake_trays().icon("kivo"); }
  std::string status_line() {
    for (const auto& item : icon()->menu())
      if (item.id == "kivo-status") return item.text;
    return "(none)";
  }
  // A loopback address, an in-memory keychain and a manual clock let the watcher run without a
  // real server or account.
  status::WatchSources sources() {
    return {.db = store.db,
            .services = std::make_shared<service::Services>(service::ServiceBases::on_host("127.0.0.1:9"),
                                                            std::make_shared<platform::fake::MemoryKeychain>(),
                                                            std::make_shared<base::ManualClock>())};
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
      {TrayMenuItem::Kind::Normal, "kivo-status", "All work sent", false},
      {TrayMenuItem::Kind::Normal, "kivo-sync", "Sync now", true},
      {TrayMenuItem::Kind::Separator, "", "", true},
      {TrayMenuItem::Kind::Normal, "kivo-quit", "Quit Kivo", true},
  };
  auto menu = icon()->menu();
  // Asserted before the loop, which uses the menu's positions to index `expected`.
  ASSERT_EQ(menu.size(), expected.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].enabled, expected[i].enabled);
  }
  EXPECT_EQ(icon()->tooltip(), "Kivo: All work sent");
  auto png = config::app_icon_png();
  EXPECT_EQ(icon()->icon(), std::vector<unsigned char>(png.begin(), png.end()));
}

TEST(AppIcon, IsA32By32RgbaPng) {
  auto png = config::app_icon_png();
  // 33 bytes hold the 8-byte signature and the whole IHDR chunk (length 4, type 4, data 13,
  // checksum 4), so the offsets read below, up to 25, are in range.
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // PNG stores integers with the highest byte first: the bytes 0, 0, 0, 32 give 32.
  auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 32);  // width
  EXPECT_EQ(be32(20), 32);  // height
  EXPECT_EQ(png[24], 8);    // bits per channel
  EXPECT_EQ(png[25], 6);    // colour type: RGBA
}

// The pages' header words the same counts the same way.
TEST(TrayStatus, SaysWhatTheHeaderSays) {
  struct Case {
    Unsent unsent;
    const char* text;
  };
  // The cases also fix the precedence: the set-aside sentence appears only when nothing waits, so
  // waiting 2 with set_aside still reads "2 waiting to send". 4294967295 is the largest 32-bit
  // count and must print unsigned.
  const Case cases[] = {
      {{}, "All work sent"},
      {{.waiting = 1}, "1 waiting to send"},
      {{.waiting = 4294967295u}, "4294967295 waiting to send"},
      {{.waiting = 5, .failed = 1}, "5 not sent"},
      {{.set_aside = true}, "Work waits on this computer for its student"},
      {{.waiting = 2, .set_aside = true}, "2 waiting to send"},
      {{.waiting = 2, .failed = 1, .set_aside = true}, "2 not sent"},
      // The signed-in student's own files kept aside: how many, and each reason why.
      {{.kept = {.no_room = 3}}, "3 files kept aside: no disk space"},
      {{.kept = {.not_returned = 1}}, "1 file kept aside: not yet brought back"},
      {{.kept = {.no_room = 1, .unreadable = 1, .not_returned = 2}},
       "4 files kept aside: no disk space, unreadable for now, not yet brought back"},
      {{.waiting = 2, .kept = {.unreadable = 1}}, "2 waiting to send · 1 file kept aside: unreadable for now"},
      {{.waiting = 2, .failed = 2, .kept = {.no_room = 2}}, "2 not sent · 2 files kept aside: no disk space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status_text(c.unsent), c.text);
  }
}

TEST_F(Tray, RefreshRewritesStatusLineAndTooltip) {
  ASSERT_TRUE(build(app));
  refresh(app, {.waiting = 2});
  EXPECT_EQ(status_line(), "2 waiting to send");
  EXPECT_EQ(icon()->tooltip(), "Kivo: 2 waiting to send");
  // Zero counts have to replace the earlier text, not leave it standing.
  refresh(app, {});
  EXPECT_EQ(status_line(), "All work sent");
  EXPECT_EQ(icon()->tooltip(), "Kivo: All work sent");
}

TEST_F(Tray, RefreshWithoutAStatusItemStillSetsTheTooltip) {
  // The menu is empty, so there is no status item to rewrite; the tooltip must be set regardless.
  ASSERT_TRUE(
      app.trays().build({.id = "kivo", .png = config::app_icon_png(), .tooltip = "old", .menu = {}, .on_event = {}}));
  refresh(app, {.waiting = 1});
  EXPECT_EQ(icon()->tooltip(), "Kivo: 1 waiting to send");
}

// What the database holds, told to the tray as the header counts it: the queue's open, failed and
// waiting-for-sign-in items, and the work a signed-out student left here.
TEST_F(Tray, TellsWhatTheDatabaseHoldsInTheHeadersWords) {
  ASSERT_TRUE(build(app));
  auto told = [&] {
    // What was told last is kept for the whole process and outlives this test's app and database.
    // Without `always`, a status equal to one told in an earlier test would be skipped and this
    // tray would keep its old line.
    status::tell(app, *store.db, /*always=*/true);
    return status_line();
  };
  EXPECT_EQ(told(), "All work sent");

  // Nobody is signed in here, so kept work of whichever owner shows as set aside.
  store.exec(
      "INSERT INTO kept_work (owner_id, attempt_id, source_table, row_json, kept_at) "
      "VALUES ('u1', 'A', 'sync_queue', '{}', 1)");
  EXPECT_EQ(told(), "Work waits on this computer for its student");

  // Pending, processing and needs_signin all count as unsent, which makes 3. The kept work is
  // still there, but the count takes precedence.
  store.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES "
      "('b', 'answer', '{}', 1, 'pending'), ('b', 'answer', '{}', 2, 'processing'), "
      "('b', 'submit', '{}', 3, 'needs_signin')");
  EXPECT_EQ(told(), "3 waiting to send");

  // One of the three rows fails, yet the line still gives 3, all that waits.
  store.exec("UPDATE sync_queue SET status = 'failed' WHERE status = 'processing'");
  EXPECT_EQ(told(), "3 not sent");

  // With the queue and the kept work emptied, the kept file alone has to bring the sentence back.
  store.exec("DELETE FROM sync_queue");
  store.exec("DELETE FROM kept_work");
  store.exec(
      "INSERT INTO kept_files (owner_id, attempt_id, file_path, left_in_place, kept_at) "
      "VALUES ('u1', 'A', 'recordings/A/0.mp4', 0, 1)");
  EXPECT_EQ(told(), "Work waits on this computer for its student");
}

// Signed in, the student is told of their own files kept aside, each by why it stays, and never of another
// student's work; signed out, of work that waits for its student.
TEST_F(Tray, TellsTheSignedInStudentOfTheirOwnFilesKeptAside) {
  ASSERT_TRUE(build(app));
  auto told = [&] {
    status::tell(app, *store.db, /*always=*/true);
    return status_line();
  };
  // `because` goes into the SQL as it stands, so a reason brings its own quotes and NULL comes
  // without them. The random sealed_name gives each row a different name.
  auto keep = [&](const char* owner, const char* path, const char* because) {
    store.exec(std::string("INSERT INTO kept_sealed_files (owner_id, attempt_id, file_path, sealed_name, file_key, "
                           "nonce, state, kept_at, held_because) VALUES ('") +
               owner + "', 'A', '" + path + "', hex(randomblob(16)), '00', '00', 'kept', 1, " + because + ")");
  };
  // Makes u1 the signed-in student; the file of u2 added next must not show up in their line.
  store.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', 'u1', 1)");
  keep("u2", "attachments/A/other.pdf", "'no_room'");
  EXPECT_EQ(told(), "All work sent");

  // Two files with the same reason: the count rises to 2 while the reason is named once.
  keep("u1", "attachments/A/cell.pdf", "'no_room'");
  keep("u1", "chunks/A/0.webm", "'no_room'");
  EXPECT_EQ(told(), "2 files kept aside: no disk space");

  // Held back with rows that could not come back, not for want of room.
  keep("u1", "baseline_photos/A.jpg", "NULL");
  EXPECT_EQ(told(), "3 files kept aside: no disk space, not yet brought back");
  EXPECT_EQ(icon()->tooltip(), "Kivo: 3 files kept aside: no disk space, not yet brought back");

  // The kept files are untouched; the signed-out marker alone turns the numbered line into the
  // general sentence, without count or reasons.
  store.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__signed_out__', '1', 2)");
  EXPECT_EQ(told(), "Work waits on this computer for its student");
}

// A refresh must not create an icon of its own, so the count stays 0.
TEST_F(Tray, RefreshWithoutATrayDoesNothing) {
  refresh(app, {.waiting = 3});
  EXPECT_EQ(app.fake_trays().count(), 0u);
}

TEST_F(Tray, DoubleClickShowsTheWindowSingleClickDoesNot) {
  ASSERT_TRUE(build(app));
  for (auto kind : {TrayEvent::Kind::Click, TrayEvent::Kind::Enter, TrayEvent::Kind::Move, TrayEvent::Kind::Leave}) {
    icon()->deliver({kind, platform::MouseButton::Left});
    EXPECT_FALSE(app.main_window()->visible);
  }
  for (auto button : {platform::MouseButton::Left, platform::MouseButton::Right}) {
    // Reset for each button, so the right button cannot pass on what the left one did.
    app.main_window()->visible = false;
    app.main_window()->focused = false;
    icon()->deliver({TrayEvent::Kind::DoubleClick, button});
    EXPECT_TRUE(app.main_window()->visible);
    EXPECT_TRUE(app.main_window()->focused);
  }
}

TEST_F(Tray, BackgroundSetupBuildsTheTrayBeforeTheLifecycleAndStartsTheWatcher) {
  // Inserted before the set-up so that the watcher's first pass finds it. The build writes "All
  // work sent", so "1 not sent" below can come only from a later telling.
  store.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('a', 'answer', '{}', 1, 'failed')");
  // The jthread inside `watcher` is asked to stop and joined when the test body ends, before the
  // fixture's app and database are destroyed.
  auto watcher = background::setup(app, sources());
  ASSERT_TRUE(watcher);
  EXPECT_NE(icon(), nullptr);
  EXPECT_TRUE(app.installed_menu());
  EXPECT_TRUE(app.main_window()->visible);
  // The watcher's first pass tells the tray at once what waits.
  EXPECT_TRUE(testing::eventually([&] { return status_line() == "1 not sent"; }));
}

TEST_F(Tray, TrayFailureFailsTheBackgroundSetup) {
  app.fake_trays().build_result = fail("tray icon: not a picture");
  // The tray is the first step that can fail, and its error text is passed on unchanged.
  auto result = background::setup(app, sources());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tray icon: not a picture");
  EXPECT_FALSE(app.installed_menu());  // the lifecycle set-up never ran
  EXPECT_FALSE(app.main_window()->visible);
}

}  // namespace
}  // namespace ovaro::background::tray
