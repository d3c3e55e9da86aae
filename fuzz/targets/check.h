#pragma once
// A property that must hold for every input: when it does not, the input is a fault, reported the way
// libFuzzer reports a crash (the message, then abort, and the input kept as an artifact).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace ovaro::fuzz {

[[noreturn]] inline void broken(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace ovaro::fuzz

#define FUZZ_CHECK(cond)                                           \
  do {                                                             \
    if (!(cond)) ::ovaro::fuzz::broken(#cond, __FILE__, __LINE__); \
  } while (0)

// The text of the input, as the readers take it.
#define FUZZ_TEXT(data, size) std::string_view(reinterpret_cast<const char*>(data), (size))

namespace ovaro::fuzz {

// A text that a strict JSON reader accepted was read to its end: a JSON text is UTF-8 and never holds a
// NUL byte, so a NUL or a broken sequence in an accepted text is input the reader skipped.
inline void check_read_whole(std::string_view text) {
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(base::check_utf8(text).has_value());
}

}  // namespace ovaro::fuzz
