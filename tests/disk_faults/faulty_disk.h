#pragma once
// A disk that says no, for the test program that links it: the C library's file calls (write, sync, rename,
// removal, folder and file creation, taking blocks, opening, looking at, reading and closing a file) are taken
// over in this program, counted on the thread that armed the disk, and one of them can be made to fail, or the
// power can go after one.
//
// Every caller reaches these calls: the database engine, the core's own file code and the standard
// library's file system functions. Calls on other threads, on descriptors that are no regular file or
// folder (pipes, sockets, terminals), on the system's own folders (/proc, /dev but its memory folder, /sys), and calls
// while the disk is not armed pass straight through.
//
// The power cut keeps what a journalling file system keeps: a file's bytes as they were at its last sync,
// and a folder's names as they were at its last sync, each name to the file it named then (a name whose
// file was never synced holds nothing). Everything else is gone. The database's own files are left to
// the engine's layer (testing/lossy_disk.h), which drops what they did not sync; the cut ends the process.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

namespace ovaro::testing::faulty_disk {

enum class Op { Write, Sync, Rename, Remove, MakeFolder, Create, Allocate, Close, Open, Look, LookOpen, Read };

// The calls that change what the disk holds (a close among them: it is where a file system may answer a
// write it put off), which fail as a disk that is full or broken does.
inline constexpr Op kChanges[] = {Op::Write,      Op::Sync,   Op::Rename,   Op::Remove,
                                  Op::MakeFolder, Op::Create, Op::Allocate, Op::Close};
// The calls that only look at or read a file (by its name, or through a descriptor open on it), which fail for a
// moment as a network home folder does when its credentials run out or its mount times out.
inline constexpr Op kLooks[] = {Op::Open, Op::Look, Op::LookOpen, Op::Read};

std::string name_of(Op op);
// The errors a call of kind `op` is tried with.
std::span<const int> errors_of(Op op);

// How many calls of each kind the armed thread made.
using Counts = std::map<Op, int>;

// What a read armed to fail answers in place of an error: no bytes, as if its file ended there, or half the bytes
// it found, the file then seeming to end (the next read on the thread answers no bytes).
inline constexpr int kEndsEarly = -1;
inline constexpr int kEndsShort = -2;
// Or the bytes asked for, one of them changed: a disk that answers what it does not hold.
inline constexpr int kChangesBytes = -3;

// From now on this thread's calls are counted; the `nth` call of kind `op` fails with `error` and changes
// nothing (nth 0: none fails), and so do the `times` - 1 calls of its kind after it (a look that finds nothing for a
// while); the next one goes through.
void arm(Op op = Op::Write, int nth = 0, int error = 0, int times = 1);

// From now on, on this thread, every opening of the folder at `path` to list it fails with `error`: a folder that
// cannot be read for good, whatever its mode says (an access list, another account's folder). Needs the disk armed;
// ends with disarm().
void refuse_listing(const std::filesystem::path& path, int error);

// From now on, on this thread, every listing of the folder at `path` ends with `error` after its first name, as a
// listing of a network folder whose connection drops part-way: the reading of its names answers no more names and
// `error`. Needs the disk armed; ends with disarm(). failed() tells whether a listing was cut.
void cut_listing(const std::filesystem::path& path, int error);

// From now on, on this thread, `folder` is a file system of its own (a mount): a rename into it or out of
// it fails with EXDEV, and changes nothing. Needs the disk armed; ends with disarm().
void mount_apart(const std::filesystem::path& folder);

// From now on, on this thread, an empty folder is mounted over the folder at `folder`: every call by name at or below
// it reaches the mount instead (a listing of `folder` is empty, a look below it finds nothing, and what is made there
// is made on the mount), and `folder` itself cannot be removed or renamed (EBUSY). Names directly in `folder` that
// begin with `passed` are not covered (a database whose files its engine holds open). Needs the disk armed; ends with
// unmount() or disarm(), and what was made on the mount goes with it.
void mount_empty(const std::filesystem::path& folder, const std::string& passed = {});
void unmount();

// From now on this thread's calls are counted, and its first look at `path` by that very name fails with `error`
// and changes nothing: the look that one place of many answers wrongly, wherever it comes in the change.
void arm_look_at(const std::filesystem::path& path, int error);

// From now on, on this thread, the first read of a file whose path holds `part` (a descriptor open on it) fails as
// `how` says: an error, kEndsEarly, kEndsShort or kChangesBytes. Needs the disk armed; ends with disarm(), and
// read_of_reached() tells whether it came.
void fail_read_of(const std::string& part, int how);
bool read_of_reached();

// From now on the disk on this thread has no room left: a write or an allocation that needs new blocks (past
// a file's end) and a folder creation fail with ENOSPC. A removal gives back the blocks of the file it
// removes (none while another name holds it), a truncation those it cuts, a rename those of the file it
// replaces: a write that fits in what was given back goes through, and the disk is full again once it is
// used. Needs the disk armed.
void fill_up();

// From now on, on this thread, the `nth` sync is the last thing the disk does: the files below `root` but
// the database's (named `database_file` and its companions) are put back as the disk keeps them after the
// cut, and the process ends with code 0 (the database's layer holds its unsynced writes in memory, which go
// with it). Meant for a child process. What is below `root` now counts as synced.
void arm_power_cut(const std::filesystem::path& root, const std::string& database_file, int nth);

// The power goes now, as after the last sync armed: the process ends as arm_power_cut says.
[[noreturn]] void cut_power_now();

// Stops counting and failing; answers the counts since `arm`.
Counts disarm();

// Whether a failure armed was reached: its call failed, a listing refused, or a rename refused across file systems.
bool failed();

}  // namespace ovaro::testing::faulty_disk
