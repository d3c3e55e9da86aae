/*
 * Reads a file through a fixed buffer and hands each piece to a callback, which either collects
 * the bytes or feeds a digest. The descriptor lives in a local object, so early returns close it
 * too. Failures of the open and of a read are both worded from errno by the same function.
 */
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/digest.h"

namespace ovaro::base {
namespace {

// Closes the descriptor when the read is done, whichever way it ends.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, the second time perhaps a descriptor opened since.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int fd() const { return fd_; }

  // Hands every piece of the file to `sink` until the end.
  template <class Sink>
  Status read_all(Sink&& sink) {
    std::array<char, 64 * 1024> buffer;
    while (true) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      // A read interrupted by a signal before it got any bytes is repeated, not reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return {};
      // The view points into the buffer, which the next read overwrites: a sink must use or copy
      // the bytes before it returns.
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // In these two categories the value is an errno number; elsewhere it may mean something else, so
  // the category words it itself.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  ReadOnlyFile file(path);
  // errno is read before any other call can change it. A folder passes this check, and its error
  // comes from the first read.
  if (file.fd() < 0) return fail(os_error_text(errno));
  std::string bytes;
  auto read = file.read_all([&bytes](std::string_view piece) { bytes.append(piece); });
  if (!read) return fail(read.error());
  return bytes;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  ReadOnlyFile file(path);
  if (file.fd() < 0) return fail(os_error_text(errno));
  Sha256 digest;
  auto read = file.read_all([&digest](std::string_view piece) { digest.update(piece); });
  if (!read) return fail(read.error());
  return digest.finish_hex();
}

}  // namespace ovaro::base
