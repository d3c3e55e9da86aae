#pragma once
// Course materials kept for reading offline: a document the student opened online is kept as it was
// downloaded, so that it opens again without the network and without a download while it is unchanged.
// Each is one private file (0600) in one folder under the data directory, named by the material's id; the
// folder goes whole at sign-out and when another account signs in.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::db::kept::materials {

// The one folder that holds every kept material; removing it removes them all.
std::filesystem::path kept_materials_dir(const std::filesystem::path& data_dir);

inline constexpr std::size_t kMaxBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxVersionBytes = 1024;

struct KeptMaterial {
  std::string version;      // the page's word for which copy of the material this is
  std::string data_base64;  // the document's bytes
};

// Keeps the document (its bytes given in standard Base64) under the material's id, replacing an older
// copy; a failure leaves the older copy as it was. Errors: "invalid id: materialId", "keep_material:
// version too long" or "... holds a control character", "keep_material: invalid Base64: <cause>",
// "keep_material: file too large (over 64 MiB)", "keep_material: <cause>" for the file system.
Status keep_material(const std::filesystem::path& data_dir, std::string_view material_id, std::string_view version,
                     std::string_view data_base64);

// The kept copy of the material, or none. Errors: "invalid id: materialId", "get_kept_material: <cause>".
Result<std::optional<KeptMaterial>> get_kept_material(const std::filesystem::path& data_dir,
                                                      std::string_view material_id);

// Removes every kept material. Errors: "remove kept materials: <cause>".
Status remove_kept_materials(const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept::materials
