#pragma once
// The running programs of the machine: a fresh list with each one's names and parent, and the one signal
// the core ever sends them, SIGKILL.
#include <optional>
#include <string>
#include <vector>

namespace ovaro::platform {

struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  // The base name of the program file the process runs; empty when the system does not tell.
  std::string exe_name;
  // The short name the kernel keeps for the process (the file name it was started as, at most 15 bytes);
  // it differs from `exe_name` for scripts and for programs that rename themselves.
  std::string comm;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Every process now running, in no particular order.
  virtual std::vector<ProcessInfo> list() = 0;
  // Sends SIGKILL; true when the signal was delivered.
  virtual bool kill(int pid) = 0;
  // The process whose whole tree (itself, its children, their children) must never be touched: the
  // program itself; none when there is no such process.
  virtual std::optional<int> own_pid() = 0;
};

}  // namespace ovaro::platform
