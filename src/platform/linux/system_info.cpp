/*
 * Answers questions about the machine by reading the kernel's text files, os-release and a few
 * system calls, with nothing cached between calls. The files are looked up under a root directory
 * given at construction, so another tree can stand in for the machine's own. Processor count,
 * memory and kernel name come from the running system whatever the root is. What cannot be read
 * turns into a fallback value, an empty optional or a shorter list, not an error.
 */
#include "platform/linux/system_info.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/linux/interface_watch.h"

namespace ovaro::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// A counter that is missing or does not parse counts as 0, so its interface still appears in the
// list.
std::uint64_t read_counter(const fs::path& file) {
  std::ifstream in(file);
  std::uint64_t value = 0;
  return in >> value ? value : 0;
}

// One field of os-release ("NAME", "VERSION_ID"), its quotes removed.
std::optional<std::string> os_release_field(const fs::path& root, std::string_view field) {
  // The first file that opens decides: a field absent from it is not looked for in the second.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      // The '=' must follow the name directly, so "VERSION_ID" does not match a longer key that
      // starts with it; the length check comes first to keep the index in range.
      if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != '=') continue;
      std::string value = line.substr(field.size() + 1);
      // At least two characters are needed, or a lone quote would count as both its own opening
      // and closing one.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A field of /proc/self/mounts, whose spaces, tabs, newlines and backslashes are written as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto digit = [](char c) { return c >= '0' && c <= '7'; };
      if (digit(field[i + 1]) && digit(field[i + 2]) && digit(field[i + 3])) {
        // For example "\040" gives 0*64 + 4*8 + 0 = 32, a space. The loop's own step then passes
        // the fourth character.
        out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(fs::path root) : root_(std::move(root)) {}

  std::uint64_t cpu_count() override {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint64_t>(n) : 1;
  }

  std::uint64_t total_memory_bytes() override {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    // Both factors are widened before multiplying, so the product is formed in 64 bits even where
    // long has 32.
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
  }

  std::optional<std::string> os_name() override { return os_release_field(root_, "NAME"); }
  std::optional<std::string> os_version() override { return os_release_field(root_, "VERSION_ID"); }
  // This program runs on nothing else, so a failing uname still answers "Linux".
  std::optional<std::string> kernel_name() override {
    utsname names{};
    if (::uname(&names) != 0) return "Linux";
    return std::string(names.sysname);
  }

  std::vector<NetworkInterface> network_interfaces() override {
    std::vector<NetworkInterface> found;
    std::error_code ec;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(root_ / "sys/class/net", ec)) {
      const fs::path stats = entry.path() / "statistics";
      found.push_back(
          {entry.path().filename().string(), read_counter(stats / "rx_bytes"), read_counter(stats / "tx_bytes")});
    }
    return found;
  }

  // The kernel tells of its own interfaces only: a machine read from another root has nobody to tell.
  std::unique_ptr<InterfaceWatch> watch_network_interfaces(std::function<void()> changed) override {
    if (root_ != "/") return nullptr;
    return watch_interfaces(std::move(changed));
  }

  std::optional<std::string> host_name() override {
    std::ifstream in(root_ / "proc/sys/kernel/hostname");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
  }

  std::vector<Disk> disks() override {
    std::vector<Disk> found;
    std::ifstream in(root_ / "proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string source, target;
      if (!(fields >> source >> target)) continue;
      // Unescaped only after the line was split at white space, since a decoded space would cut
      // the mount point in two.
      target = unescape_mount_field(target);
      // Pseudo file systems (proc, sysfs, tmpfs, cgroups) are no disks; the root volume always is, even
      // on an overlay in a container.
      if (!source.starts_with("/dev/") && target != "/") continue;
      struct statvfs vfs {};
      // Joining an absolute path would discard the root: "/srv/r" with "/home" must give
      // "/srv/r/home", not "/home".
      if (::statvfs((root_ / fs::path(target).relative_path()).c_str(), &vfs) != 0) continue;
      // Both block counts are in units of f_frsize; f_bavail leaves out blocks reserved for
      // privileged users.
      found.push_back({target, static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                       static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize});
    }
    return found;
  }

 private:
  fs::path root_;
};

}  // namespace

std::shared_ptr<SystemInfo> make_system_info(std::filesystem::path root) {
  return std::make_shared<LinuxSystemInfo>(std::move(root));
}

}  // namespace ovaro::platform::linux_
