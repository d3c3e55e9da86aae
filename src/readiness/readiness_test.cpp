#include "readiness/readiness.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "integrity/location.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "screencapture/recorder.h"
#include "testing/temp_dir.h"

namespace ovaro::readiness {
namespace {

using platform::DeviceAccess;

TEST(Settle, Table) {
  struct Row {
    const char* what;
    std::optional<std::string> stored;  // the entry of "camera" before
    Access read;
    Access reported;
    std::optional<std::string> stored_after;
  } rows[] = {
      {"ready records the version", std::nullopt, Access::ready, Access::ready, "0.4.0"},
      {"ready replaces an older version", "0.3.0", Access::ready, Access::ready, "0.4.0"},
      {"never ready, not allowed", std::nullopt, Access::notAllowed, Access::notAllowed, std::nullopt},
      {"ready under this version, now not allowed", "0.4.0", Access::notAllowed, Access::notAllowed, "0.4.0"},
      {"ready under another version, now not allowed", "0.3.0", Access::notAllowed, Access::stale, "0.3.0"},
      {"versions compare byte for byte", "0.4.0 ", Access::notAllowed, Access::stale, "0.4.0 "},
      {"a device gone after an update is missing, never stale", "0.3.0", Access::missing, Access::missing, "0.3.0"},
      {"blocked never turns stale", "0.3.0", Access::blocked, Access::blocked, "0.3.0"},
      {"restart passes", "0.3.0", Access::restart, Access::restart, "0.3.0"},
      {"unknown passes", "0.3.0", Access::unknown, Access::unknown, "0.3.0"},
      {"stale passes", std::nullopt, Access::stale, Access::stale, std::nullopt},
  };
  for (const auto& row : rows) {
    ReadyVersions versions;
    if (row.stored) versions["camera"] = *row.stored;
    versions["screen"] = "0.1.0";  // another permission's entry is never touched
    EXPECT_EQ(settle(versions, "camera", row.read, "0.4.0"), row.reported) << row.what;
    auto entry = versions.find("camera");
    EXPECT_EQ(entry == versions.end() ? std::nullopt : std::optional(entry->second), row.stored_after) << row.what;
    EXPECT_EQ(versions["screen"], "0.1.0") << row.what;
  }
}

class Check : public ::testing::Test {
 protected:
  std::string check_text(States read, std::string_view version = "0.4.0") {
    return check(read, dir.path(), version).dump();
  }
  std::string stored() { return base::read_file(dir / "readiness.json").value_or("<missing>"); }

  testing::TempDir dir;
};

TEST_F(Check, FirstRunWithNothingUsableWritesAnEmptyRecord) {
  EXPECT_EQ(
      check_text({Access::notAllowed, Access::notAllowed, Access::notAllowed, Access::notAllowed}),
      R"({"platform":"linux","camera":"notAllowed","microphone":"notAllowed","screen":"notAllowed","keyboard":"notAllowed"})");
  EXPECT_EQ(stored(), "{}");
}

TEST_F(Check, AnUpdateTurnsWhatWasReadyButIsLostIntoStale) {
  EXPECT_EQ(check_text({Access::ready, Access::blocked, Access::ready, Access::notAllowed}, "0.3.0"),
            R"({"platform":"linux","camera":"ready","microphone":"blocked","screen":"ready","keyboard":"notAllowed"})");
  EXPECT_EQ(stored(), R"({"camera":"0.3.0","screen":"0.3.0"})");

  // Version 0.4.0: the camera is lost, the screen still works.
  EXPECT_EQ(check_text({Access::notAllowed, Access::blocked, Access::ready, Access::notAllowed}),
            R"({"platform":"linux","camera":"stale","microphone":"blocked","screen":"ready","keyboard":"notAllowed"})");
  EXPECT_EQ(stored(), R"({"camera":"0.3.0","screen":"0.4.0"})");

  // Once ready under 0.4.0, losing it again is plainly not allowed.
  check_text({Access::ready, Access::blocked, Access::ready, Access::notAllowed});
  EXPECT_EQ(
      check_text({Access::notAllowed, Access::blocked, Access::ready, Access::notAllowed}),
      R"({"platform":"linux","camera":"notAllowed","microphone":"blocked","screen":"ready","keyboard":"notAllowed"})");
}

TEST_F(Check, ADamagedRecordReadsAsEmptyAndIsWrittenAfresh) {
  ASSERT_TRUE(base::write_file(dir / "readiness.json", "{\"camera\": 3"));
  EXPECT_EQ(
      check_text({Access::notAllowed, Access::notAllowed, Access::notAllowed, Access::ready}),
      R"({"platform":"linux","camera":"notAllowed","microphone":"notAllowed","screen":"notAllowed","keyboard":"ready"})");
  EXPECT_EQ(stored(), R"({"keyboard":"0.4.0"})");
}

TEST(ReadAll, ProbesMapToStates) {
  struct Row {
    DeviceAccess camera, microphone, keyboard;
    bool screen_works, screen_at_launch;
    States expected;
  } rows[] = {
      {DeviceAccess::usable,
       DeviceAccess::usable,
       DeviceAccess::usable,
       true,
       true,
       {Access::ready, Access::ready, Access::ready, Access::ready}},
      // No microphone at all reads as missing: no permission to grant would mend it.
      {DeviceAccess::refused,
       DeviceAccess::absent,
       DeviceAccess::refused,
       false,
       true,
       {Access::blocked, Access::missing, Access::stale, Access::stale}},
      {DeviceAccess::unreadable,
       DeviceAccess::refused,
       DeviceAccess::absent,
       false,
       false,
       {Access::unknown, Access::blocked, Access::notAllowed, Access::notAllowed}},
      {DeviceAccess::absent,
       DeviceAccess::unreadable,
       DeviceAccess::unreadable,
       true,
       false,
       {Access::missing, Access::unknown, Access::ready, Access::unknown}},
      {DeviceAccess::busy,
       DeviceAccess::busy,
       DeviceAccess::usable,
       true,
       false,
       {Access::busy, Access::busy, Access::ready, Access::ready}},
  };
  platform::fake::FakeApp app;
  for (const auto& row : rows) {
    auto facilities = platform::fake::facilities();
    auto* devices = static_cast<platform::fake::FakeDevices*>(facilities.devices.get());
    devices->camera_access = row.camera;
    devices->microphone_access = row.microphone;
    static_cast<platform::fake::FakeKeyboardGuard*>(facilities.keyboard.get())->probe_result = row.keyboard;
    platform::fake::FakeScreenCapture::Options screen;
    if (!row.screen_works) screen.monitors_error = "cannot open the display";
    facilities.screen = std::make_shared<platform::fake::FakeScreenCapture>(screen);
    SCREEN_ON_AT_LAUNCH = row.screen_at_launch;

    auto states = read_all(app, facilities);
    EXPECT_EQ(to_text(states.camera), to_text(row.expected.camera));
    EXPECT_EQ(to_text(states.microphone), to_text(row.expected.microphone));
    EXPECT_EQ(to_text(states.screen), to_text(row.expected.screen));
    EXPECT_EQ(to_text(states.keyboard), to_text(row.expected.keyboard));
  }
  SCREEN_ON_AT_LAUNCH = false;

  platform::Facilities none{};
  auto states = read_all(app, none);
  EXPECT_EQ(to_text(states.camera), "unknown");
  EXPECT_EQ(to_text(states.keyboard), "unknown");
  EXPECT_EQ(to_text(states.screen), "notAllowed");
}

TEST(OpenPermissionSettings, OnlyKnownNamesWithAPageOnThisDesktop) {
  platform::fake::FakeDevices devices;
  devices.pages = {"camera", "microphone", "location"};
  EXPECT_TRUE(open_permission_settings(&devices, "location"));
  EXPECT_TRUE(open_permission_settings(&devices, "camera"));
  EXPECT_EQ(devices.opened(), (std::vector<std::string>{"location", "camera"}));

  for (const char* name : {"Camera", "screen", "keyboard", "", "camera; rm -rf ~"}) {
    auto outcome = open_permission_settings(&devices, name);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(), std::string("no settings page for ") + name + " on this computer");
  }
  EXPECT_EQ(devices.opened().size(), 2u) << "refused names open nothing";

  devices.open_result = fail("Failed to execute child process (Permission denied)");
  auto failed = open_permission_settings(&devices, "microphone");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to execute child process (Permission denied)");
}

TEST(RestartApp, StopsRecordingAndTrackingBeforeTheRestart) {
  platform::fake::FakeApp app;
  screencapture::CANCEL = false;
  integrity::location::TRACKING = true;
  restart_app(app);
  EXPECT_TRUE(screencapture::CANCEL.load());
  EXPECT_FALSE(integrity::location::TRACKING.load());
  EXPECT_TRUE(app.restart_requested());
  screencapture::CANCEL = false;
}

}  // namespace
}  // namespace ovaro::readiness
