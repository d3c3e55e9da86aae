/*
 * Stores each document as one file, its version on the first line and its decoded bytes after it,
 * and turns the bytes back into Base64 on reading. Keeping and reading check the id before it
 * becomes a file name, then reach the folder through base::confined, which refuses a link standing
 * in the folder's place. Nothing is remembered between calls: what lies in the folder is the only
 * state, so removing the folder forgets every document.
 */
#include "db/kept/materials.h"

#include <algorithm>
#include <system_error>

#include "base/base64.h"
#include "base/confined.h"
#include "db/ids.h"
#include "db/kept/removal.h"

namespace ovaro::db::kept::materials {
namespace {

constexpr std::string_view kFolder = "kept_materials";
constexpr std::string_view kIdArgument = "materialId";

// A kept file: the version, a line feed, then the document's bytes.
std::string file_text(std::string_view version, std::string_view bytes) {
  std::string text;
  text.reserve(version.size() + 1 + bytes.size());
  text.append(version).push_back('\n');
  text.append(bytes);
  return text;
}

}  // namespace

std::filesystem::path kept_materials_dir(const std::filesystem::path& data_dir) { return data_dir / kFolder; }

Status keep_material(const std::filesystem::path& data_dir, std::string_view material_id, std::string_view version,
                     std::string_view data_base64) {
  if (auto valid = validate_path_id(kIdArgument, material_id); !valid) return valid;
  if (version.size() > kMaxVersionBytes) return fail("keep_material: version too long");
  // A line feed here would move the start of the document: "v2\nforged" would read back as version
  // "v2" with "forged" put before the bytes. The bytes are compared as unsigned, since a signed
  // char above 0x7f is negative and would be refused as below 0x20.
  if (std::ranges::any_of(version, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return fail("keep_material: version holds a control character");
  // Base64 is four characters for three bytes: a text that long can only be too large.
  if (data_base64.size() / 4 * 3 > kMaxBytes + 3) return fail("keep_material: file too large (over 64 MiB)");
  auto bytes = base::base64_decode(data_base64);
  if (!bytes) return fail("keep_material: invalid Base64: " + bytes.error());
  // The exact limit can only be tested once decoded: 67108864 and 67108865 bytes both make
  // 89478488 characters, which the estimate above lets through.
  if (bytes->size() > kMaxBytes) return fail("keep_material: file too large (over 64 MiB)");
  // Made only after every check has passed, so a refused document leaves no new folder behind.
  auto folder = base::confined::Folder::make(data_dir, kFolder, base::ErrorText::Plain);
  if (!folder) return fail("keep_material: " + folder.error());
  if (auto written = folder->write(material_id, file_text(version, *bytes), base::ErrorText::Plain); !written)
    return fail("keep_material: " + written.error());
  return {};
}

Result<std::optional<KeptMaterial>> get_kept_material(const std::filesystem::path& data_dir,
                                                      std::string_view material_id) {
  if (auto valid = validate_path_id(kIdArgument, material_id); !valid) return fail(valid.error());
  auto file = base::confined::open_if_present(data_dir, kept_materials_dir(data_dir) / material_id, {kFolder},
                                              base::ErrorText::Plain);
  if (!file) return fail("get_kept_material: " + file.error());
  auto& opened = *file;
  // Nothing kept under this id is a success without a value, not an error.
  if (!opened) return std::nullopt;
  auto text = base::read_all(*opened);
  if (!text) return fail("get_kept_material: " + text.error());
  // The first line feed ends the version, and later ones belong to the document. With an empty
  // version it stands at 0.
  auto end_of_version = text->find('\n');
  // A file that is not of this shape was not written here: it counts as none.
  if (end_of_version == std::string::npos || end_of_version > kMaxVersionBytes) return std::nullopt;
  return KeptMaterial{text->substr(0, end_of_version),
                      base::base64_encode(std::string_view(*text).substr(end_of_version + 1))};
}

Status remove_kept_materials(const std::filesystem::path& data_dir) {
  removal::Pass pass("remove kept materials");
  if (auto removed = pass.remove_tree(kept_materials_dir(data_dir)); !removed)
    return fail("remove kept materials", removed.error());
  return {};
}

}  // namespace ovaro::db::kept::materials
