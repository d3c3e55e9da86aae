#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"

namespace ovaro::base {
namespace {

std::unexpected<std::string> os_error(ErrorText form = ErrorText::Plain) {
  int error = errno;
  return fail(form == ErrorText::WithNumber ? os_error_text(error)
                                            : std::error_code(error, std::system_category()).message());
}

// Closes the descriptor on every path out of a read or write.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // A close that fails after writing can mean the data never reached the file.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return os_error();
    return {};
  }

 private:
  int fd_;
};

// Hands the file to `sink` piece by piece.
template <class Sink>
Status read_pieces(const std::filesystem::path& path, ErrorText form, Sink&& sink) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(form);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(form);
    }
    if (n == 0) return {};
    sink(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, ErrorText form) {
  std::string bytes;
  if (auto read = read_pieces(path, form, [&](std::string_view piece) { bytes.append(piece); }); !read) {
    return fail(read.error());
  }
  return bytes;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd.close();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  Sha256 digest;
  if (auto read = read_pieces(path, ErrorText::Plain, [&](std::string_view piece) { digest.update(piece); }); !read) {
    return fail(read.error());
  }
  return digest.finish_hex();
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace ovaro::base
