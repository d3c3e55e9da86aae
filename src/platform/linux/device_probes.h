#pragma once
// The camera and the microphone as Linux shows them: device nodes this user may open, and the sound
// server; and the desktop's settings program for their pages.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/exam_desktop.h"

namespace ovaro::platform::linux_ {

struct DeviceProbeOptions {
  std::filesystem::path dev = "/dev";
  // The user's runtime folder, where the sound server listens; empty: none.
  std::filesystem::path runtime_dir;
  // The desktop's settings program, looked up in PATH; it takes the page as its one argument.
  std::string settings_program = "gnome-control-center";
};

std::shared_ptr<Devices> make_device_probes(DeviceProbeOptions options);
// The options of this process: /dev, $XDG_RUNTIME_DIR.
DeviceProbeOptions default_device_probe_options();

}  // namespace ovaro::platform::linux_
