#pragma once
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

// Fails with "invalid utf-8 sequence of N bytes from index I" (or "incomplete utf-8 byte sequence from
// index I") at the first fault.
Status check_utf8(std::string_view bytes);

}  // namespace ovaro::base
