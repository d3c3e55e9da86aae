#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/client.h"

namespace ovaro::assessment::http {

// The proctoring base for a configured base: trailing slashes dropped, then "/proctoring" or
// "/api/proctoring" added unless it already ends so.
std::string normalize_proctoring_url(std::string_view base);

// GET with every header of the map; the body as text, "HTTP {status}: {body}" outside 2xx, or the
// client's text when no reply came.
Result<std::string> get_json(ovaro::http::Client& client, const std::string& address,
                             const ovaro::http::HeaderMap& headers);

}  // namespace ovaro::assessment::http
