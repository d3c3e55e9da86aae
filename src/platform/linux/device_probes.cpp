#include "platform/linux/device_probes.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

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
      case DeviceAccess::usable: return 3;
      case DeviceAccess::refused: return 2;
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

// The sound server hands its sources to every program of the user that reaches its socket.
bool sound_server_answers(const std::filesystem::path& runtime_dir) {
  if (runtime_dir.empty()) return false;
  for (const char* socket_name : {"pulse/native", "pipewire-0"}) {
    std::string path = (runtime_dir / socket_name).string();
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) continue;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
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

  DeviceAccess camera() override {
    Findings findings;
    for (const auto& node : nodes(options_.dev, "video")) findings.add(probe_video_node(node));
    return findings.best();
  }

  DeviceAccess microphone() override {
    Findings findings;
    // ALSA names capture nodes pcmC<card>D<device>c.
    for (const auto& node : nodes(options_.dev / "snd", "pcmC", "c")) findings.add(probe_capture_node(node));
    if (findings.best() != DeviceAccess::usable && sound_server_answers(options_.runtime_dir))
      findings.add(DeviceAccess::usable);
    return findings.best();
  }

  Result<bool> open_settings(std::string_view kind) override {
    auto page = settings_page(kind);
    if (!page) return false;
    gchar* program = g_find_program_in_path(options_.settings_program.c_str());
    if (!program) return false;
    // The page goes as one argument of its own: no shell ever reads it.
    gchar* argv[] = {program, const_cast<gchar*>(*page), nullptr};
    GError* error = nullptr;
    bool started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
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

DeviceProbeOptions default_device_probe_options() {
  DeviceProbeOptions options;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) options.runtime_dir = runtime;
  return options;
}

}  // namespace ovaro::platform::linux_
