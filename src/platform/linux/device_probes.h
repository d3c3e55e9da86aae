#pragma once
// The camera and the microphone as Linux shows them: the capture devices the sound and video systems
// list, opened to prove them, and the device nodes this user may not open; and the desktop's settings
// program for their pages.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/exam_desktop.h"

namespace ovaro::platform::linux_ {

struct DeviceProbeOptions {
  std::filesystem::path dev = "/dev";
  // The desktop's settings program, looked up in PATH; it takes the page as its one argument.
  std::string settings_program = "gnome-control-center";
};

std::shared_ptr<Devices> make_device_probes(DeviceProbeOptions options);
// The options of this process: /dev.
DeviceProbeOptions default_device_probe_options();

}  // namespace ovaro::platform::linux_
