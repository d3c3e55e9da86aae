#include "local_store.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace ovaro::local_store {
namespace {

std::mutex dir_mutex;
std::optional<std::filesystem::path> DATA_DIR;

}  // namespace

bool set_data_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(dir_mutex);
  if (DATA_DIR) return false;
  DATA_DIR = dir;
  return true;
}

std::optional<std::filesystem::path> data_dir() {
  std::lock_guard lock(dir_mutex);
  return DATA_DIR;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto part = path;
  part.replace_extension(path.extension().string() + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return;
  }
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);
}

}  // namespace ovaro::local_store
