#pragma once
// A disk that says no, for the test program that links it: the C library's calls that change files
// (write, sync, rename, removal, folder creation) are taken over in this program, counted on the thread
// that armed the disk, and one of them can be made to fail, or to be the last before the power goes.
//
// Every caller reaches these calls: the database engine, the core's own file code and the standard
// library's file system functions. Calls on other threads, on descriptors that are no regular file or
// folder (pipes, sockets, terminals), and calls while the disk is not armed pass straight through.
//
// The power cut keeps what a journalling file system keeps: a file's bytes as they were at its last sync,
// and a folder's names as they were at its last sync, each name to the file it named then (a name whose
// file was never synced holds nothing). Everything else is gone. The database's own files are left to
// the engine's layer (testing/lossy_disk.h), which drops what they did not sync; the cut ends the process.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace ovaro::testing::faulty_disk {

enum class Op { Write, Sync, Rename, Remove, MakeFolder };
inline constexpr Op kOps[] = {Op::Write, Op::Sync, Op::Rename, Op::Remove, Op::MakeFolder};
std::string name_of(Op op);

// How many calls of each kind the armed thread made.
using Counts = std::map<Op, int>;

// From now on this thread's calls are counted; the `nth` call of kind `op` fails with `error` and changes
// nothing (nth 0: none fails).
void arm(Op op = Op::Write, int nth = 0, int error = 0);

// From now on every write that needs new room (past a file's end) and every folder creation on this thread
// fails with ENOSPC, as on a full disk, until the removal of a file with bytes, or a truncation that shortens
// one, gives room back. Needs the disk armed.
void fill_up();

// From now on, on this thread, the `nth` sync is the last thing the disk does: the files below `root` but
// the database's (named `database_file` and its companions) are put back as the disk keeps them after the
// cut, and the process ends with code 0 (the database's layer holds its unsynced writes in memory, which go
// with it). Meant for a child process. What is below `root` now counts as synced.
void arm_power_cut(const std::filesystem::path& root, const std::string& database_file, int nth);

// Stops counting and failing; answers the counts since `arm`.
Counts disarm();

// Whether the failure armed was reached (its call failed).
bool failed();

}  // namespace ovaro::testing::faulty_disk
