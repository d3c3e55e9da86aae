/*
 * Keeps the process-wide data directory behind a mutex, and replaces a file by writing a sibling
 * first and renaming it over the target.
 */
#include "base/local_store.h"

#include <mutex>
#include <system_error>

namespace ovaro::base::local_store {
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

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto part = path;
  // Extends the extension, so readiness.json gives readiness.json.part in the same directory,
  // where a rename needs no copy.
  part.replace_extension(path.extension().string() + ".part");
  if (!base::write_file(part, bytes)) return;
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);
}

}  // namespace ovaro::base::local_store
