#pragma once
// The exam API's attempt routes: creating and starting an attempt, its details, the answers, answer
// replacement and the submission with its idempotency key.
#include <string>

#include "devservice/router.h"

namespace ovaro::devservice {

void add_exam_routes(Router& router);
// The submission, with its replay of repeated idempotency keys (submit_route.cpp).
void add_submit_route(Router& router);

// The signed-in student's attempt; another student's attempt reads as missing (404).
Checked<Attempt*> own_attempt(State& state, const std::string& attempt_id, const std::string& user_id);
// The claims' "attemptId"; 400 when it is missing or, with `expected` given, differs from it.
Checked<std::string> claimed_attempt(const Json& claims, const std::string& expected);

}  // namespace ovaro::devservice
