#pragma once
// The app's pages call the service from their own origin ("ovaro://localhost"): the service lets that
// origin, and no other, read its answers and send credentials.
#include <httplib.h>

namespace ovaro::devservice {

inline constexpr const char* kPagesOrigin = "ovaro://localhost";

// A browser's question whether the pages' origin may send a request.
bool is_preflight(const httplib::Request& request);

// Answers preflight requests of the pages' origin and marks every answer to that origin as readable.
void allow_pages_origin(httplib::Server& server);

}  // namespace ovaro::devservice
