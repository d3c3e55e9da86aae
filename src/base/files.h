#pragma once
// Whole-file reads and the system's error texts in the form the pages know:
// "No such file or directory (os error 2)".
#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"

namespace ovaro::base {

// The system's description of `error_number`, then " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The file's whole content; fails with os_error_text of the failing call.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Lowercase hex SHA-256 of the file, read in pieces so that large files are never held at once.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace ovaro::base
