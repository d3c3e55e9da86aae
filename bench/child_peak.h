#pragma once
// For a helper program that a memory benchmark starts to do one piece of work: its peak resident memory
// (VmHWM), written into a file when the work is done. The kernel's own count for a child started by
// posix_spawn begins at the parent's size, which would hide a small peak (bench/child_bench.h reads it).
#include <fstream>
#include <string>

namespace ovaro::bench {

// The helper's peak so far, in KiB, written into `path`.
inline void write_peak(const char* path) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) std::ofstream(path) << std::stol(line.substr(6)) << "\n";
}

}  // namespace ovaro::bench
