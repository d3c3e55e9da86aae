#include "platform/linux/device_probes.h"

#include <fcntl.h>
#include <glib.h>
#include <gst/gst.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/web_media_remote.h"

namespace ovaro::platform::linux_ {
namespace {

// What the probes found among the nodes of one kind, the best outcome winning.
class Findings {
 public:
  void add(DeviceAccess access) {
    if (rank(access) > rank(best_)) best_ = access;
  }
  DeviceAccess best() const { return best_; }

 private:
  static int rank(DeviceAccess access) {
    switch (access) {
      case DeviceAccess::usable: return 4;
      case DeviceAccess::refused: return 3;
      case DeviceAccess::busy: return 2;
      case DeviceAccess::unreadable: return 1;
      case DeviceAccess::absent: return 0;
    }
    return 0;
  }
  DeviceAccess best_ = DeviceAccess::absent;
};

DeviceAccess open_failure(int error) {
  if (error == EACCES || error == EPERM) return DeviceAccess::refused;
  // Someone else records from it right now: it is there, and this user may open it.
  if (error == EBUSY) return DeviceAccess::usable;
  return DeviceAccess::unreadable;
}

std::vector<std::filesystem::path> nodes(const std::filesystem::path& dir, std::string_view prefix,
                                         std::string_view suffix = {}) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

// A video node is a camera only when it captures pictures (cameras add metadata nodes beside them).
DeviceAccess probe_video_node(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return open_failure(errno);
  v4l2_capability caps{};
  DeviceAccess access = DeviceAccess::absent;
  if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
    std::uint32_t kinds = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (kinds & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) access = DeviceAccess::usable;
  }
  ::close(fd);
  return access;
}

DeviceAccess probe_capture_node(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return open_failure(errno);
  ::close(fd);
  return DeviceAccess::usable;
}

// Sound sources that only echo what the computer plays (a monitor of an output) are no microphone.
bool is_output_monitor(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  if (!properties) return false;
  const gchar* kind = gst_structure_get_string(properties, "device.class");
  bool monitor = kind && std::string_view(kind) == "monitor";
  gst_structure_free(properties);
  return monitor;
}

// A device opens when its source element reaches READY: the camera's node is opened and asked what it
// can do, the sound server accepts a client.
bool opens(GstDevice* device) {
  GstElement* element = gst_device_create_element(device, nullptr);
  if (!element) return false;
  element = GST_ELEMENT(gst_object_ref_sink(element));
  bool ready = gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
  return ready;
}

// The device providers asked, each probed without a start: the sound servers' (PulseAudio, and PipeWire
// through its PulseAudio side), ALSA's where installed, and Video4Linux's for cameras. PipeWire's own
// provider is never asked: stopping it after a start frees a pointer it does not own and corrupts the
// heap (and a probe without a start has failed the same way elsewhere); what it would list, the sound
// server's sources and the camera nodes, the providers here list as well.
constexpr const char* kProviders[] = {"pulsedeviceprovider", "alsadeviceprovider", "v4l2deviceprovider"};

// The capture devices of one class ("Audio/Source", "Video/Source") that the sound and video systems
// list: usable when one opens, busy when none does. Each call probes afresh (a device plugged in since
// counts) and starts nothing that outlives it.
DeviceAccess listed_devices(const char* device_class) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return DeviceAccess::unreadable;
  DeviceAccess access = DeviceAccess::absent;
  for (const char* name : kProviders) {
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(name);
    if (!provider) continue;  // its plugin is not installed here
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* item = devices; item && access != DeviceAccess::usable; item = item->next) {
      auto* device = GST_DEVICE(item->data);
      if (!gst_device_has_classes(device, device_class) || is_output_monitor(device)) continue;
      access = opens(device) ? DeviceAccess::usable : DeviceAccess::busy;
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    if (access == DeviceAccess::usable) break;
  }
  return access;
}

// The settings program's page of each device kind; a kind not listed has no page on this desktop.
std::optional<const char*> settings_page(std::string_view kind) {
  if (kind == "camera") return "camera";
  if (kind == "microphone") return "microphone";
  if (kind == "location") return "location";
  return std::nullopt;
}

class LinuxDevices : public Devices {
 public:
  explicit LinuxDevices(DeviceProbeOptions options) : options_(std::move(options)) {}

  // The device nodes tell a device this user may not open, which the device monitor does not list.
  DeviceAccess camera() override {
    Findings findings;
    findings.add(listed_devices("Video/Source"));
    for (const auto& node : nodes(options_.dev, "video")) findings.add(probe_video_node(node));
    return findings.best();
  }

  // A sound server that answers is no microphone: only a source it lists, and that opens, is.
  DeviceAccess microphone() override {
    Findings findings;
    findings.add(listed_devices("Audio/Source"));
    // ALSA names capture nodes pcmC<card>D<device>c.
    for (const auto& node : nodes(options_.dev / "snd", "pcmC", "c")) findings.add(probe_capture_node(node));
    return findings.best();
  }

  Result<bool> open_settings(std::string_view kind) override {
    auto page = settings_page(kind);
    if (!page) return false;
    gchar* program = g_find_program_in_path(options_.settings_program.c_str());
    if (!program) return false;
    // The page goes as one argument of its own: no shell ever reads it.
    gchar* argv[] = {program, const_cast<gchar*>(*page), nullptr};
    gchar** environment = environment_for_other_programs();
    GError* error = nullptr;
    bool started = g_spawn_async(nullptr, argv, environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_strfreev(environment);
    g_free(program);
    if (started) return true;
    std::string text = error ? error->message : "the settings program did not start";
    g_clear_error(&error);
    return fail(text);
  }

 private:
  DeviceProbeOptions options_;
};

}  // namespace

std::shared_ptr<Devices> make_device_probes(DeviceProbeOptions options) {
  return std::make_shared<LinuxDevices>(std::move(options));
}

DeviceProbeOptions default_device_probe_options() { return {}; }

}  // namespace ovaro::platform::linux_
