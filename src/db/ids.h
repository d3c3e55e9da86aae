#pragma once
// Ids that the pages send and that become file names under the data directory.
#include <string_view>

#include "base/result.h"

namespace ovaro::db {

// Refuses an id that could leave its folder or name no file: empty, ".", "..", or holding "/", "\" or
// NUL. The error is "invalid id: <name>", `name` being the argument's key (e.g. "attemptId").
Status validate_path_id(std::string_view name, std::string_view value);

// As validate_path_id, for an id that is a stored file's whole name: it also refuses the names of the new
// files a write makes beside the old one (base/confined.h), which the start sweeps away as a stop's leftovers.
Status validate_file_name_id(std::string_view name, std::string_view value);

}  // namespace ovaro::db
