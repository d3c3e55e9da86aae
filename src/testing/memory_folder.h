#pragma once
// Where a test's data folder goes when its cases make hundreds of database syncs: in memory where the machine
// has room there, so that the syncs cost nothing; else where temporary folders go.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace ovaro::testing {

// The value for TMPDIR (see ScopedEnv): none leaves the system's default.
inline std::optional<std::string> roomy_memory_folder() {
  constexpr std::uint64_t kRoomNeeded = 64ULL << 20;
  struct statvfs room {};
  if (::statvfs("/dev/shm", &room) == 0 && ::access("/dev/shm", W_OK) == 0 &&
      static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize >= kRoomNeeded)
    return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr ? std::optional<std::string>(tmp) : std::nullopt;
}

}  // namespace ovaro::testing
