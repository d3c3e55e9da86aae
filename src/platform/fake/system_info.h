#pragma once
// A machine whose description a test sets.
#include <mutex>

#include "platform/system_info.h"

namespace ovaro::platform::fake {

class FakeSystemInfo : public SystemInfo {
 public:
  std::uint64_t cpu_count() override { return locked().cpus; }
  std::uint64_t total_memory_bytes() override { return locked().memory; }
  std::optional<std::string> os_name() override { return locked().name; }
  std::optional<std::string> os_version() override { return locked().version; }
  std::optional<std::string> kernel_name() override { return locked().kernel; }
  std::vector<NetworkInterface> network_interfaces() override { return locked().interfaces; }
  std::optional<std::string> host_name() override { return locked().host; }
  std::vector<Disk> disks() override { return locked().disks; }

  void set_interfaces(std::vector<NetworkInterface> interfaces) {
    std::lock_guard lock(mutex_);
    values_.interfaces = std::move(interfaces);
  }
  void set_host(std::optional<std::string> host) {
    std::lock_guard lock(mutex_);
    values_.host = std::move(host);
  }
  void set_disks(std::vector<Disk> disks) {
    std::lock_guard lock(mutex_);
    values_.disks = std::move(disks);
  }
  void set_machine(std::uint64_t cpus, std::uint64_t memory, std::optional<std::string> name,
                   std::optional<std::string> version, std::optional<std::string> kernel = "Linux") {
    std::lock_guard lock(mutex_);
    values_.cpus = cpus;
    values_.memory = memory;
    values_.name = std::move(name);
    values_.version = std::move(version);
    values_.kernel = std::move(kernel);
  }

 private:
  struct Values {
    std::uint64_t cpus = 8;
    std::uint64_t memory = 17'179'869'184;
    std::optional<std::string> name = "Debian GNU/Linux";
    std::optional<std::string> version = "12";
    std::optional<std::string> kernel = "Linux";
    std::vector<NetworkInterface> interfaces = {{"lo", 1000, 1000}, {"eth0", 5000, 4000}};
    std::optional<std::string> host = "exam-desk";
    std::vector<Disk> disks = {{"/", 256'000'000'000, 64'000'000'000}};
  };

  Values locked() {
    std::lock_guard lock(mutex_);
    return values_;
  }

  std::mutex mutex_;
  Values values_;
};

}  // namespace ovaro::platform::fake
