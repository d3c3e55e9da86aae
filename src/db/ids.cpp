#include "db/ids.h"

namespace ovaro::db {

Status validate_path_id(std::string_view name, std::string_view value) {
  bool unsafe = value.empty() || value == "." || value == ".." ||
                value.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unsafe) return fail("invalid id: " + std::string(name));
  return {};
}

}  // namespace ovaro::db
