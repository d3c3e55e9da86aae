#pragma once
#include <string>

#include "base/result.h"
#include "http/client.h"

namespace ovaro::http {

// GET with every header of the map; the body as text, "HTTP {status}: {body}" outside 2xx, or the
// client's text when no reply came.
Result<std::string> get_json(Client& client, const std::string& address, const HeaderMap& headers);

}  // namespace ovaro::http
