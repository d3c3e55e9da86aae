/*
 * Answers questions about a machine from values held in memory, which a test replaces through the
 * setters. One mutex guards the values and the registered callbacks, so tests may change the
 * machine on one thread while code reads it on another. A watch is a callback stored under a
 * number, plus a handle whose destructor takes that entry out again. Replacing the interfaces runs
 * the stored callbacks on the calling thread before the setter returns.
 */
#pragma once
// A machine whose description a test sets. Its interfaces can be watched, as a real machine's: each
// set_interfaces tells every watch, unless the test makes it a machine that cannot tell.
#include <map>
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

  std::unique_ptr<InterfaceWatch> watch_network_interfaces(std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    if (!watchable_) return nullptr;
    // Numbers only count up, so a handle being destroyed cannot erase the entry of a later watch.
    const int id = next_watch_++;
    watches_.emplace(id, std::move(changed));
    return std::make_unique<Watch>(*this, id);
  }

  void set_interfaces(std::vector<NetworkInterface> interfaces) {
    std::vector<std::function<void()>> to_tell;
    {
      std::lock_guard lock(mutex_);
      values_.interfaces = std::move(interfaces);
      for (const auto& [id, changed] : watches_) to_tell.push_back(changed);
    }
    // Runs on copies after the lock is released: the mutex is not recursive, so a callback that
    // reads network_interfaces() or drops its own watch would deadlock under it.
    for (const auto& changed : to_tell) changed();
  }
  // Watches asked for after this get none, as on a machine without change notices.
  void set_watchable(bool watchable) {
    std::lock_guard lock(mutex_);
    // Watches handed out earlier keep their entries and are still told of changes.
    watchable_ = watchable;
  }
  std::size_t watches() {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }
  void set_host(std::optional<std::string> host) {
    std::lock_guard lock(mutex_);
    values_.host = std::move(host);
  }
  void set_disks(std::vector<Disk> disks) {
    std::lock_guard lock(mutex_);
    values_.disks = std::move(disks);
  }
  // Replaces all five values at once; leaving out the kernel sets it back to "Linux", whatever an
  // earlier call gave.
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
  class Watch final : public InterfaceWatch {
   public:
    Watch(FakeSystemInfo& machine, int id) : machine_(machine), id_(id) {}
    ~Watch() override {
      std::lock_guard lock(machine_.mutex_);
      machine_.watches_.erase(id_);
    }

   private:
    // The destructor locks and edits the machine through this reference, so the machine must
    // outlive its watches.
    FakeSystemInfo& machine_;
    int id_;
  };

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

  // Copies everything under the lock, so a getter returns a value no setter can alter. Two getter
  // calls take two copies and may straddle a change.
  Values locked() {
    std::lock_guard lock(mutex_);
    return values_;
  }

  std::mutex mutex_;
  Values values_;
  bool watchable_ = true;
  int next_watch_ = 0;
  std::map<int, std::function<void()>> watches_;
};

}  // namespace ovaro::platform::fake
