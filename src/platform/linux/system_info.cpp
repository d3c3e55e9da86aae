#include "platform/linux/system_info.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace ovaro::platform::linux_ {
namespace {

namespace fs = std::filesystem;

std::uint64_t read_counter(const fs::path& file) {
  std::ifstream in(file);
  std::uint64_t value = 0;
  return in >> value ? value : 0;
}

// One field of os-release ("NAME", "VERSION_ID"), its quotes removed.
std::optional<std::string> os_release_field(const fs::path& root, std::string_view field) {
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != '=') continue;
      std::string value = line.substr(field.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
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
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
  }

  std::optional<std::string> os_name() override { return os_release_field(root_, "NAME"); }
  std::optional<std::string> os_version() override { return os_release_field(root_, "VERSION_ID"); }

  std::vector<NetworkInterface> network_interfaces() override {
    std::vector<NetworkInterface> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "sys/class/net", ec)) {
      const fs::path stats = entry.path() / "statistics";
      found.push_back({entry.path().filename().string(), read_counter(stats / "rx_bytes"),
                       read_counter(stats / "tx_bytes")});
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
