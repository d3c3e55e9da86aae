#pragma once
// Small settings records kept as JSON files in the application data directory. Best effort: a missing
// or damaged file reads as the record's default, and a failed write leaves the previous file in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"

namespace ovaro::base::local_store {

// The application data directory, set once by the set-up hook; later attempts are ignored.
// Returns whether this call set it.
bool set_data_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> data_dir();

// Writes through "<name>.json.part" and a rename over the file; failures are silent.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

template <class T>
T load_from(const std::optional<std::filesystem::path>& dir, std::string_view name) {
  if (!dir) return T{};
  auto bytes = base::read_file(*dir / name);
  if (!bytes) return T{};
  auto parsed = base::json::parse(*bytes);
  if (!parsed) return T{};
  try {
    return parsed->template get<T>();
  } catch (const base::json::Json::exception&) {
    return T{};
  }
}

template <class T>
void save_to(const std::optional<std::filesystem::path>& dir, std::string_view name, const T& record) {
  if (!dir) return;
  std::string bytes;
  try {
    bytes = base::json::Json(record).dump();
  } catch (const base::json::Json::exception& e) {
    base::log_line("LocalStore", std::string(name) + " not saved: " + e.what());
    return;
  }
  write_file_atomically(*dir / name, bytes);
}

template <class T>
T load(std::string_view name) {
  return load_from<T>(data_dir(), name);
}

template <class T>
void save(std::string_view name, const T& record) {
  save_to(data_dir(), name, record);
}

}  // namespace ovaro::base::local_store
