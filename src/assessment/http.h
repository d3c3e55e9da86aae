#pragma once
#include <string>
#include <string_view>

namespace ovaro::assessment::http {

// The proctoring base for a configured base: trailing slashes dropped, then "/proctoring" or
// "/api/proctoring" added unless it already ends so.
std::string normalize_proctoring_url(std::string_view base);

}  // namespace ovaro::assessment::http
