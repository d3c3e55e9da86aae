#pragma once
// A little room on the disk held for putting a failed change of student right. A sign-out or a sign-in that
// fails for want of space must undo what it did before it answers: the database's log is written back into
// the database, which may grow by the pages the change's plan added, before the log can be given back, and
// each kept file goes back to its place in the room its sealed copy leaves. The reserve is let go first, so
// that the database has that room even on a disk filled to the last byte, and is made again once there is
// room. Nothing else is ever in it.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ovaro::db::kept::room_reserve {

inline constexpr std::string_view kFile = "ovaro.reserve";
inline constexpr std::uint64_t kBytes = 4 << 20;

// Made (0600, its blocks taken) where it is missing or does not hold the room alone (short, a sparse file, a
// hard link, anything but a regular file): what holds the name is replaced, never written into. A disk without
// the room goes without it.
void keep(const std::filesystem::path& data_dir);

// Let go, its room back to the disk.
void release(const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept::room_reserve
