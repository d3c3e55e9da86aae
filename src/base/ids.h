#pragma once
// Random identifiers and secret bytes from the crypto library's generator.
#include <array>
#include <cstddef>
#include <string>

#include "base/result.h"

namespace ovaro::base {

// Random version 4 UUID, lowercase and hyphenated: "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string uuid_v4();
// 16 bytes as a UUID text: lowercase and hyphenated 8-4-4-4-12.
std::string uuid_text(const std::array<unsigned char, 16>& bytes);

// `count` bytes from the cryptographic generator.
Result<std::string> random_bytes(std::size_t count);

}  // namespace ovaro::base
