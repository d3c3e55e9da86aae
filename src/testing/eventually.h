#pragma once
// Waiting in tests for something another thread does, without a fixed sleep: polls until the
// condition holds or a generous limit (which only keeps a broken test from hanging) runs out.
#include <chrono>
#include <thread>

namespace ovaro::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds give_up_after = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ovaro::testing
