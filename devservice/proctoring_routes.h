#pragma once
// The proctoring API: sessions and their end, activity, environment snapshots, the baseline photo,
// location reports, recording chunks, and the location lookup the pages use.
#include <string>

#include "devservice/router.h"

namespace ovaro::devservice {

void add_proctoring_routes(Router& router);
// The recording-chunk upload (chunk_route.cpp).
void add_chunk_route(Router& router);

// Verifies a desktop token and the claims every proctoring request shares: a "userId", when given, must
// be the signed-in user's (403 otherwise).
Checked<Json> desktop_claims(Call& call, const Json& token);

// The token that lets chunks name their manifest "<sessionId>-<type>": a tag of the manifest id.
std::string manifest_token(const Context& context, const std::string& manifest_id);

}  // namespace ovaro::devservice
