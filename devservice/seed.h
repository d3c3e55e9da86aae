#pragma once
// The seeded demo institution (seed_data.cpp) and the state built from it.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "devservice/store.h"

namespace ovaro::devservice {

std::string_view seed_json();

// Parses the seed, dates its "@now..." times from `now_ms`, and moves its past attempts, submissions and
// stored files into their places in the state.
Result<State> build_seeded_state(std::int64_t now_ms);

// Replaces "{{host}}" in every string of `document` by `base_url`.
Json with_host(Json document, const std::string& base_url);

}  // namespace ovaro::devservice
