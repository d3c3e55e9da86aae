/*
 * Fills the settings from build constants and finds the running program's tree through procfs.
 */
#include "updater/settings.h"

#include "base/base64.h"
#include "config/build_config.h"
#include "updater/build_key.h"

namespace ovaro::updater {

Settings built_in() {
  return {.endpoint = config::kUpdateFeed,
          .pubkey = base::base64_encode(kUpdateKeyFile),
          .app_version = config::kPackageVersion,
          .ca_file = kUpdateCaFile};
}

// For /opt/app/bin/ovaro-student this gives /opt/app; an unreadable link gives an empty path.
std::filesystem::path running_tree() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path().parent_path();
}

}  // namespace ovaro::updater
