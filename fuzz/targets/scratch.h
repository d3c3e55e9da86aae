#pragma once
// A folder of the fuzzing process's own under the temporary directory, for targets whose module reads or
// writes files; removed when the process ends normally.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "check.h"

namespace ovaro::fuzz {

inline const std::filesystem::path& scratch_dir() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "ovaro-fuzz-XXXXXX").string();
      FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace ovaro::fuzz
