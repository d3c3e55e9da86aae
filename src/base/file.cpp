#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"

namespace ovaro::base {
namespace {

std::unexpected<std::string> os_error(ErrorText form = ErrorText::Plain) { return fail(os_error_text(errno, form)); }

// Hands the file to `sink` piece by piece.
template <class Sink>
Status read_pieces(int fd, ErrorText form, Sink&& sink) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(form);
    }
    if (n == 0) return {};
    sink(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

Result<UniqueFd> open_path(const std::filesystem::path& path, int flags, ErrorText form) {
  auto fd = open_regular(AT_FDCWD, path.c_str(), flags);
  if (!fd) return fail(os_error_text(fd.error(), form));
  return std::move(*fd);
}

}  // namespace

std::expected<UniqueFd, int> open_regular(int dir, const char* name, int flags, unsigned mode) {
  // O_NONBLOCK makes the open of a pipe or a device return at once instead of waiting for its other end;
  // for a regular file it changes nothing, so the descriptor handed out reads and writes as usual.
  // O_NOCTTY: a terminal planted under the name must not become this process's controlling terminal.
  UniqueFd fd(::openat(dir, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) {
    // ENXIO is what a pipe without a reader or a socket answers to an open.
    return std::unexpected(errno == ENXIO ? kNotRegularFile : errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int error = errno;
    // This open made the file (it could not have been there): an empty file must not outlive the failure.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) ::unlinkat(dir, name, 0);
    return std::unexpected(error);
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  return fd;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status UniqueFd::close(ErrorText form) {
  if (::close(std::exchange(fd_, -1)) != 0) return os_error(form);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, ErrorText form) {
  auto fd = open_path(path, O_RDONLY, form);
  if (!fd) return fail(fd.error());
  return read_all(*fd, form);
}

Result<std::string> read_all(const UniqueFd& fd, ErrorText form) {
  std::string bytes;
  if (auto read = read_pieces(fd.get(), form, [&](std::string_view piece) { bytes.append(piece); }); !read) {
    return fail(read.error());
  }
  return bytes;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC, ErrorText::Plain);
  if (!fd) return fail(fd.error());
  if (auto made = make_private(*fd); !made) return made;
  return write_all(std::move(*fd), bytes);
}

Status write_all(UniqueFd fd, std::string_view bytes, ErrorText form) {
  if (auto written = write_bytes(fd, bytes, form); !written) return written;
  return fd.close(form);
}

Status write_bytes(const UniqueFd& fd, std::string_view bytes, ErrorText form) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(form);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status make_private(const UniqueFd& fd, ErrorText form) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(form);
  // A device or pipe written through (a test's /dev/full) belongs to someone else's idea of modes.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == kPrivateFileMode) return {};
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return os_error(form);
  return {};
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto fd = open_path(path, O_RDONLY, ErrorText::Plain);
  if (!fd) return fail(fd.error());
  return sha256_file_hex(*fd);
}

Result<std::string> sha256_file_hex(const UniqueFd& fd) {
  Sha256 digest;
  if (auto read = read_pieces(fd.get(), ErrorText::Plain, [&](std::string_view piece) { digest.update(piece); });
      !read) {
    return fail(read.error());
  }
  return digest.finish_hex();
}

std::string os_error_text(int error_number) {
  if (error_number == kNotRegularFile) return "not a regular file";
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(int error_number, ErrorText form) {
  if (form == ErrorText::WithNumber || error_number == kNotRegularFile) return os_error_text(error_number);
  return std::error_code(error_number, std::system_category()).message();
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace ovaro::base
