#pragma once
// Whole-file reads and writes for the files that commands keep beside the database (photos, chunks,
// attachments). Errors are the operating system's own texts, e.g. "Is a directory"; the recording's
// commands give the error number as well, "Is a directory (os error 21)".
//
// Every file written here is private to the user (0600), whatever the process's umask: they hold the
// student's answers and media.
//
// Every file is opened through `open_regular`: many commands run on the window's main thread, and an
// open that waits (a pipe with no writer, a device) would freeze the window for as long as it waits.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace ovaro::base {

enum class ErrorText { Plain, WithNumber };

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// The error number `open_regular` answers for a name that is a pipe, a device or a socket. No system
// call answers it; the error texts below spell it "not a regular file".
inline constexpr int kNotRegularFile = -2;

// Owns a descriptor and closes it on every path out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // A close that fails after writing can mean the data never reached the file.
  Status close(ErrorText form = ErrorText::Plain);

 private:
  int fd_ = -1;
};

// Opens `name` in the folder `dir` (AT_FDCWD: `name` is a path) with `flags`, creating it with `mode`
// when the flags ask for that. The open never waits: what is not a regular file is refused, a folder
// with EISDIR and anything else with kNotRegularFile. Failures are error numbers, so that a caller can
// tell its own cases (a link refused by O_NOFOLLOW) apart before wording them.
std::expected<UniqueFd, int> open_regular(int dir, const char* name, int flags, unsigned mode = kPrivateFileMode);

Result<std::string> read_file(const std::filesystem::path& path, ErrorText form = ErrorText::Plain);
Result<std::string> read_all(const UniqueFd& fd, ErrorText form = ErrorText::Plain);
// Creates the file (0600) or truncates an existing one and makes it 0600, then writes all of `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes all of `bytes` and closes the file, so that a failed close is reported too.
Status write_all(UniqueFd fd, std::string_view bytes, ErrorText form = ErrorText::Plain);
// Writes all of `bytes` and leaves the file open, for a file written in pieces.
Status write_bytes(const UniqueFd& fd, std::string_view bytes, ErrorText form = ErrorText::Plain);
// Gives a file just opened for writing the private mode, whatever the umask made of it; anything but a
// regular file is left as it is.
Status make_private(const UniqueFd& fd, ErrorText form = ErrorText::Plain);
// Lowercase hexadecimal SHA-256 of a file, read in pieces so that a large file is never held whole.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
Result<std::string> sha256_file_hex(const UniqueFd& fd);

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);
// The system's text for an error number in the given form.
std::string os_error_text(int error_number, ErrorText form);
std::string os_error_text(const std::error_code& error);

}  // namespace ovaro::base
