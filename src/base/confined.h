#pragma once
// Files below the data directory, reached one name at a time from an open descriptor of the data
// directory and never through a symbolic link. A link planted anywhere below it (on a top folder, on
// an attempt's folder, on the file itself) cannot lead a read, a write or a delete elsewhere, and the
// file read, written or deleted is the very one the walk reached: nothing looks a path up twice, so a
// swap between a check and an open has nothing to win.
//
// Folders made here are 0700 and files written here 0600, whatever the process's umask.
//
// Failures are the operating system's texts in the caller's form, except that a link met on the way,
// or a path that does not lie below one of the allowed folders, is always "path outside data
// directory".
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace ovaro::base::confined {

inline constexpr std::string_view kOutside = "path outside data directory";

// "<step>: <cause>", except that the outside text stays as it is: it is the whole answer.
std::unexpected<std::string> step_failed(std::string_view step, const std::string& cause);

enum class Missing { Fail, Make };

// An open folder at or below the data directory.
class Folder {
 public:
  // The data directory itself. Links in its own path are followed: where it lies is the user's choice.
  // With Missing::Make it is created (0700, its parents as the umask says) when it does not exist.
  static Result<Folder> open_root(const std::filesystem::path& root, Missing missing, ErrorText form);

  // The folder `relative` below the data directory `root`, made where missing (the data directory too).
  static Result<Folder> make(const std::filesystem::path& root, const std::filesystem::path& relative, ErrorText form);

  // The folder `relative` below this one, each of its parts a plain name ("..", "." or an absolute
  // path are outside); with Missing::Make the missing ones are created.
  Result<Folder> descend(const std::filesystem::path& relative, Missing missing, ErrorText form) const;

  // Creates the file `name` or truncates it, 0600, for writing.
  Result<UniqueFd> create(std::string_view name, ErrorText form) const;
  // The file `name` (0600) with all of `bytes`, or, when anything fails or the process stops half-way,
  // the file as it was: the bytes are written to a new file beside it that then replaces it. A link or a
  // folder of that name is refused.
  Status write(std::string_view name, std::string_view bytes, ErrorText form) const;
  // As write, with the bytes that `fill` writes to the new file through the descriptor it is given, in
  // as many pieces as it likes, so that a large file is never held whole; what `fill` fails with is the
  // answer, and the file stays as it was.
  using Fill = std::function<Status(const UniqueFd&)>;
  Status write_with(std::string_view name, const Fill& fill, ErrorText form) const;
  // Whether `name` is that of the new file a write made beside the old one: what a write stopped half-way
  // leaves, which nothing else ever reads.
  static bool is_cut_write(std::string_view name);

  // Makes the file `name` private (0600) without touching its bytes. With Missing::Make an empty file is
  // created when there is none; otherwise a missing file is no fault. An existing file is changed by the
  // name it was reached by, never opened: closing a descriptor of a file ends every record lock this
  // process holds on it, and the database engine, which may have the file open, relies on its locks.
  Status keep_private(std::string_view name, Missing missing, ErrorText form) const;

  // Makes what changed among the folder's names (files made, renamed or removed in it) hold through a power cut.
  Status sync(ErrorText form) const;

  // The folder's path as the data directory's path and the names below it spell it.
  const std::filesystem::path& path() const { return path_; }

 private:
  Folder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

using Folders = std::initializer_list<std::string_view>;

// Operations on a path given as text (by the pages, or stored in a row). The path must spell the data
// directory `root`, then one of `folders`, then at least one more name. A file read must have no other
// name (no hard link to it): one that has is outside.

// Only looks: fails when the spelling is outside or an existing part of the path is a link. Parts
// that do not exist yet are no fault.
Status check(const std::filesystem::path& root, const std::filesystem::path& path, Folders folders);
// Opens the file for reading.
Result<UniqueFd> open(const std::filesystem::path& root, const std::filesystem::path& path, Folders folders,
                      ErrorText form);
// As open, but a file that does not exist (or a folder on the way that does not) is none, not a failure.
Result<std::optional<UniqueFd>> open_if_present(const std::filesystem::path& root, const std::filesystem::path& path,
                                                Folders folders, ErrorText form);
// The whole file.
Result<std::string> read(const std::filesystem::path& root, const std::filesystem::path& path, Folders folders,
                         ErrorText form);
// Deletes the file: false when there was none (or no folder on the way to it).
Result<bool> remove(const std::filesystem::path& root, const std::filesystem::path& path, Folders folders,
                    ErrorText form);

}  // namespace ovaro::base::confined
