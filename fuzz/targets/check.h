#pragma once
// A property that must hold for every input: when it does not, the input is a fault, reported the way
// libFuzzer reports a crash (the message, then abort, and the input kept as an artifact).
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ovaro::fuzz {

[[noreturn]] inline void broken(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace ovaro::fuzz

#define FUZZ_CHECK(cond) \
  do {                     \
    if (!(cond)) ::ovaro::fuzz::broken(#cond, __FILE__, __LINE__); \
  } while (0)

// The text of the input, as the readers take it.
#define FUZZ_TEXT(data, size) std::string_view(reinterpret_cast<const char*>(data), (size))
