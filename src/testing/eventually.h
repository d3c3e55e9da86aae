#pragma once
// Waiting in tests for something another thread does, without a fixed sleep: polls until the
// condition holds or a generous limit runs out. The limit only keeps a broken test from hanging; a slow
// or busy machine stretches it through OVARO_TEST_TIME_FACTOR (see `patience`).
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ovaro::testing {

// How long a test may wait for something that normally takes far less: `base` times the factor the
// environment gives in OVARO_TEST_TIME_FACTOR (1 when unset or unreadable).
inline std::chrono::milliseconds patience(std::chrono::milliseconds base) {
  static const double factor = [] {
    const char* text = std::getenv("OVARO_TEST_TIME_FACTOR");
    double value = text ? std::strtod(text, nullptr) : 1.0;
    return value >= 1.0 ? value : 1.0;
  }();
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * factor));
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds give_up_after = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + patience(give_up_after);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ovaro::testing
