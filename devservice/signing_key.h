#pragma once
// The service's own secret, kept in its data folder as a real service keeps its keys: tokens, presigned
// URLs and manifest tokens it issued stay good when it restarts, so a restart signs nobody out.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace ovaro::devservice {

// The file that holds the key inside the data folder.
std::filesystem::path signing_key_path(const std::filesystem::path& data_dir);

// The key kept in `data_dir`, or a new random one made and kept there (the folder 0700, the file 0600).
// Two services starting together on one folder end up with the same key. Fails with
// "signing key <path>: <cause>".
Result<std::string> load_or_create_signing_key(const std::filesystem::path& data_dir);

}  // namespace ovaro::devservice
