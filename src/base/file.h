#pragma once
// Whole-file reads and writes for the files that commands keep beside the database (photos, chunks,
// attachments). Errors are the operating system's own texts, e.g. "Is a directory"; the recording's
// commands give the error number as well, "Is a directory (os error 21)".
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace ovaro::base {

enum class ErrorText { Plain, WithNumber };

Result<std::string> read_file(const std::filesystem::path& path, ErrorText form = ErrorText::Plain);
// Creates the file or truncates an existing one, then writes all of `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Lowercase hexadecimal SHA-256 of a file, read in pieces so that a large file is never held whole.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace ovaro::base
