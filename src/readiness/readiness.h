#pragma once
// Computer readiness before a proctored exam: whether the camera, the microphone, screen capture and
// the keyboard can be used, reconciled with "readiness.json" so that a device that worked for an
// earlier version of the program and no longer does shows as "stale" rather than never set up.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/exam_desktop.h"
#include "platform/facilities.h"
#include "platform/screen.h"
#include "platform/shell.h"

namespace ovaro::readiness {

// Whether screen capture was allowed when the process started. The readiness check knows it as
// `readiness::macos::SCREEN_ON_AT_LAUNCH`, after the platform the check was first written for.
inline std::atomic<bool> SCREEN_ON_AT_LAUNCH{false};

enum class Access { ready, notAllowed, blocked, stale, restart, missing, busy, unknown };

std::string_view to_text(Access access);

struct States {
  Access camera, microphone, screen, keyboard;
};

// Permission name to the package version it was last reported ready at.
using ReadyVersions = std::map<std::string, std::string>;

// Whether a picture of the screen can be taken now.
bool screen_capture_works(platform::ScreenCapture* screen);

// The four states as the system shows them now, each probe on its own; a missing facility is "unknown".
States read_all(platform::App& app, platform::Facilities& facilities);

// The state to report for one permission; a "ready" one records `version` in `versions`.
Access settle(ReadyVersions& versions, const std::string& name, Access read, std::string_view version);

// Settles the four states against "readiness.json" in `dir`, saves it, and answers the report.
base::json::Ordered check(const States& read, const std::optional<std::filesystem::path>& dir,
                          std::string_view version);

// Opens the desktop's settings page of one permission; the page's text when there is none.
Status open_permission_settings(platform::Devices* devices, std::string_view permission);

// Stops a running screen recording and location tracking, then asks the shell to start the program anew.
void restart_app(platform::App& app);

}  // namespace ovaro::readiness
