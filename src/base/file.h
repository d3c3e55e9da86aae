#pragma once
// Whole-file reads and writes for the files that commands keep beside the database (photos, chunks,
// attachments). Errors are the operating system's own texts, e.g. "Is a directory".
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

Result<std::string> read_file(const std::filesystem::path& path);
// Creates the file or truncates an existing one, then writes all of `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ovaro::base
