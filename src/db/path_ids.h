#pragma once
// Ids that the pages send and that become folder names under the data directory. Joined as given,
// "..", "/" or an empty name would lead a write outside the folder meant for it.
#include <string_view>

#include "base/result.h"

namespace ovaro::db {

// Refuses an id that is empty, "." or "..", or holds "/", "\" or NUL, with "invalid id: <name>".
Status validate_path_id(std::string_view name, std::string_view value);

}  // namespace ovaro::db
