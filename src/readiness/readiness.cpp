#include "readiness/readiness.h"

#include "base/local_store.h"
#include "integrity/location.h"
#include "screencapture/recorder.h"

namespace ovaro::readiness {
namespace {

using platform::DeviceAccess;

constexpr const char* kFile = "readiness.json";

// Camera and microphone: a device the user may not open is refused by policy, which no restart or
// update changes ("blocked"); none at all is missing, which no permission can mend.
Access device_state(DeviceAccess access) {
  switch (access) {
    case DeviceAccess::usable: return Access::ready;
    case DeviceAccess::refused: return Access::blocked;
    case DeviceAccess::busy: return Access::busy;
    case DeviceAccess::absent: return Access::missing;
    case DeviceAccess::unreadable: return Access::unknown;
  }
  return Access::unknown;
}

// X11 asks no one's leave for a screen picture: capture that fails now but worked when the process
// started is broken ("stale"); capture that never worked is not set up ("notAllowed").
Access screen_state(bool works) {
  if (works) return Access::ready;
  return SCREEN_ON_AT_LAUNCH.load() ? Access::stale : Access::notAllowed;
}

// The keyboard is anyone's to take on X11: a grab that another program holds makes it "stale". A desktop
// without keyboard grabs (no X display), or a Wayland compositor that does not say it inhibits its
// shortcuts for the window, is "notAllowed".
Access keyboard_state(DeviceAccess access) {
  switch (access) {
    case DeviceAccess::usable: return Access::ready;
    case DeviceAccess::refused:
    case DeviceAccess::busy: return Access::stale;
    case DeviceAccess::absent: return Access::notAllowed;
    case DeviceAccess::unreadable: return Access::unknown;
  }
  return Access::unknown;
}

// The permissions the pages may ask a settings page for, compared exactly; any other name has none.
constexpr std::string_view kPages[] = {"camera", "microphone", "screen", "keyboard", "location"};

}  // namespace

std::string_view to_text(Access access) {
  switch (access) {
    case Access::ready: return "ready";
    case Access::notAllowed: return "notAllowed";
    case Access::blocked: return "blocked";
    case Access::stale: return "stale";
    case Access::restart: return "restart";
    case Access::missing: return "missing";
    case Access::busy: return "busy";
    case Access::unknown: return "unknown";
  }
  return "unknown";
}

bool screen_capture_works(platform::ScreenCapture* screen) {
  if (!screen) return false;
  auto monitors = screen->monitors();
  if (!monitors || monitors->empty()) return false;
  return screen->probe_capture(monitors->front()).has_value();
}

States read_all(platform::App& app, platform::Facilities& facilities) {
  States states{Access::unknown, Access::unknown, Access::unknown, Access::unknown};
  if (facilities.devices) {
    states.camera = device_state(facilities.devices->camera());
    states.microphone = device_state(facilities.devices->microphone());
  }
  states.screen = screen_state(screen_capture_works(facilities.screen.get()));
  if (facilities.keyboard) states.keyboard = keyboard_state(facilities.keyboard->probe(app));
  return states;
}

Access settle(ReadyVersions& versions, const std::string& name, Access read, std::string_view version) {
  if (read == Access::ready) {
    versions[name] = std::string(version);
    return Access::ready;
  }
  if (read == Access::notAllowed) {
    auto stored = versions.find(name);
    if (stored != versions.end() && stored->second != version) return Access::stale;
  }
  return read;
}

base::json::Ordered check(const States& read, const std::optional<std::filesystem::path>& dir,
                          std::string_view version) {
  auto versions = base::local_store::load_from<ReadyVersions>(dir, kFile);
  base::json::Ordered report = base::json::Ordered::object();
  report["platform"] = "linux";
  report["camera"] = std::string(to_text(settle(versions, "camera", read.camera, version)));
  report["microphone"] = std::string(to_text(settle(versions, "microphone", read.microphone, version)));
  report["screen"] = std::string(to_text(settle(versions, "screen", read.screen, version)));
  report["keyboard"] = std::string(to_text(settle(versions, "keyboard", read.keyboard, version)));
  base::local_store::save_to(dir, kFile, versions);
  return report;
}

Status open_permission_settings(platform::Devices* devices, std::string_view permission) {
  const std::string none = "no settings page for " + std::string(permission) + " on this computer";
  bool known = false;
  for (auto page : kPages) known = known || page == permission;
  if (!known || !devices) return fail(none);
  auto opened = devices->open_settings(permission);
  if (!opened) return fail(opened.error());
  if (!*opened) return fail(none);
  return {};
}

void restart_app(platform::App& app) {
  screencapture::CANCEL = true;
  integrity::location::TRACKING = false;
  app.restart();
}

}  // namespace ovaro::readiness
