#pragma once
// Random identifiers and secret bytes from the crypto library's generator.
#include <cstddef>
#include <string>

#include "base/result.h"

namespace ovaro::base {

// Random version 4 UUID, lowercase and hyphenated: "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string uuid_v4();

// `count` bytes from the cryptographic generator.
Result<std::string> random_bytes(std::size_t count);

}  // namespace ovaro::base
