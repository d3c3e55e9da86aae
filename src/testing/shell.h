#pragma once
// The standard output of a shell command, for checks with the system's own tools (ffprobe, stat).
#include <cstdio>
#include <string>

namespace ovaro::testing {

inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace ovaro::testing
