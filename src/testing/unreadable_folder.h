#pragma once
// A folder that this thread cannot list or enter while the object lives: its mode is 0000 (or the mode
// given: 0500 for a folder that can be read but not written) and, for a test running as root (whom modes
// do not stop), the thread's powers to pass by modes are set aside until the object goes. Only the calling
// thread is affected; the folder gets 0700 back at the end.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ovaro::testing {

class UnreadableFolder {
 public:
  explicit UnreadableFolder(std::filesystem::path folder, std::filesystem::perms mode = std::filesystem::perms::none)
      : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, mode);
    if (!set_passing_modes(false)) throw std::runtime_error("capset");
  }
  ~UnreadableFolder() {
    (void)set_passing_modes(true);
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  }
  UnreadableFolder(const UnreadableFolder&) = delete;
  UnreadableFolder& operator=(const UnreadableFolder&) = delete;

 private:
  // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in the thread's effective set; they stay permitted, so they
  // can be taken up again.
  static bool set_passing_modes(bool on) {
    if (::geteuid() != 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    constexpr unsigned kPassing = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
    data[0].effective = on ? (data[0].effective | kPassing) : (data[0].effective & ~kPassing);
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  std::filesystem::path folder_;
};

}  // namespace ovaro::testing
