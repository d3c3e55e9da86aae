#include "platform/linux/xdg.h"

#include <cstdlib>

namespace ovaro::platform::linux_::xdg {
namespace {

// XDG base directories must be absolute: a relative path in these variables is ignored.
Result<std::filesystem::path> base_dir(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail(std::string("cannot resolve ") + variable + ": HOME is not set");
  return std::filesystem::path(home) / under_home;
}

}  // namespace

Result<std::filesystem::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto home = data_home();
  if (!home) return home;
  return *home / identifier;
}

}  // namespace ovaro::platform::linux_::xdg
