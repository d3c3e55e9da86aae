#pragma once
// What a start does with a database file that does not open under the key. Only a database of an earlier
// release, which its plain header proves unencrypted, is replaced. Any other such file (written under another
// key, its first pages damaged, or read wrongly by a disk for longer than the start tried) may hold every
// student's work: it is set aside whole, with its companions, into one private folder, never deleted by the start
// that found it. One is kept: the next file set aside takes the place of the last, so that a disk that keeps
// failing cannot fill itself with copies.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace ovaro::db::unopened_db {

// The folder (0700, its files 0600) that holds the last database set aside, under the names it had.
inline constexpr std::string_view kSetAside = "ovaro.db.set-aside";

// Whether the file's first 16 bytes, read whole, are the engine's plain header "SQLite format 3\0": an
// unencrypted database. A file that cannot be read, or ends sooner, is not proved plain.
bool has_plain_header(const std::filesystem::path& file);

// Moves the database `name` of `data_dir` with its "-wal" and "-shm" files into kSetAside, in place of the
// database an earlier start set aside there, so that they never pile up. The three keep their names there,
// so that they still open together under the key they were written with. Answers the folder; on a failure
// before the database moved, everything stays where it was.
Result<std::filesystem::path> set_aside(const std::filesystem::path& data_dir, std::string_view name);

// Finishes a setting aside that a stop cut short once the database had moved: its companions still in place
// follow it, before a new database of the same name could take them for its own. Run before anything opens the
// database. Answers the folder when there was one to finish.
Result<std::optional<std::filesystem::path>> finish_set_aside(const std::filesystem::path& data_dir,
                                                              std::string_view name);

}  // namespace ovaro::db::unopened_db
