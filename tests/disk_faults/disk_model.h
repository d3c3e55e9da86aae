#pragma once
// The state behind the faulty disk (faulty_disk.h), shared by its model and the C library's calls it takes
// over: which call fails, how much room a full disk has left, and what a power cut keeps.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "faulty_disk.h"

namespace ovaro::testing::faulty_disk::model {

// The disk's own work (looking at a file to count its blocks, taking what a sync keeps) is no call of the
// program's: while one of these lives on a thread, its calls pass straight through.
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  void* saved_;
};

// Whether this thread's calls are counted now.
bool active();

// Counts a call of kind `op`; answers the error it is to fail with, or 0.
int counted(Op op);
// The same for a call by name, `path` as the call was given it.
int counted(Op op, const char* path);

// How a read of `fd` is to fail as fail_read_of armed (an error or one of the read's answers), or 0.
int read_of(int fd);

// The error an opening of the folder `path` (from `dir`) to list it fails with, as refuse_listing armed: 0 when none.
int refused_listing(int dir, const char* path);

// Where a call by name reaches while an empty folder is mounted (mount_empty): the path on the mount for `path` (from
// `dir`) at or below the folder mounted over, and whether it is that folder itself; none when the call is not covered.
struct OnMount {
  std::string path;
  bool mount_point = false;
};
std::optional<OnMount> on_mount(int dir, const char* path);

// A rename of `from` (from `from_dir`) to `to` (from `to_dir`) that succeeded takes a mount below `from` with it.
void renamed(int from_dir, const char* from, int to_dir, const char* to);
// The error the reading of the next name from the listing open at `fd` fails with, as cut_listing armed: 0 when it
// goes on.
int cut_listing_at(int fd);
// The listing open at `fd` answered a name (neither "." nor "..").
void name_listed(int fd);
// The listing open at `fd` ends: a listing opened later on the same descriptor starts again at its first name.
void listing_closed(int fd);

// Whether a rename of `from` (from `from_dir`) to `to` (from `to_dir`) crosses the edge of the folder that
// mount_apart put on a file system of its own.
bool across_file_systems(int from_dir, const char* from, int to_dir, const char* to);

// What a file holds on the disk: `size` bytes take whole blocks.
std::int64_t blocks(std::int64_t size);

// On a full disk, takes `bytes` of room: ENOSPC when there is less, else 0 (always 0 on a disk with room).
int take_room(std::int64_t bytes);
// Gives `bytes` of room back to a full disk.
void give_room(std::int64_t bytes);

// The blocks that removing the regular file at `name` (from `dir`) gives back: none when another name holds
// it, or when it is no regular file.
std::int64_t freed_by_removing(int dir, const char* name);

// Whether `fd` is a file or folder on a disk (a pipe, a socket or a terminal is not the disk's).
bool on_disk(int fd);
// The regular file's size at `fd`, or nullopt when it is none.
std::optional<std::int64_t> size_of(int fd);

// What a path names, looked at without counting: nullopt when nothing is there.
std::optional<struct stat> look_at(int dir, const char* path, bool follow);
// Whether a call on `path` (from `dir`) is the disk's: not below the system's own folders, and naming a file
// or a folder, or nothing yet.
bool on_disk_path(int dir, const char* path, bool follow);

// Tells the power cut armed what a sync of `fd` made durable, and cuts when it was the last.
void after_sync(int fd, int result);

}  // namespace ovaro::testing::faulty_disk::model
