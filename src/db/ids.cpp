/*
 * Refuses ids unfit to be one part of a path; the file-name check adds one test, then ends in the
 * path check.
 */
#include "db/ids.h"

#include "base/confined.h"

namespace ovaro::db {

Status validate_path_id(std::string_view name, std::string_view value) {
  // The length 3 keeps the NUL in the searched set; a bare literal would end before it.
  bool unsafe = value.empty() || value == "." || value == ".." ||
                value.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unsafe) return fail("invalid id: " + std::string(name));
  return {};
}

Status validate_file_name_id(std::string_view name, std::string_view value) {
  if (base::confined::Folder::is_cut_write(value)) return fail("invalid id: " + std::string(name));
  return validate_path_id(name, value);
}

}  // namespace ovaro::db
