#pragma once
// What the integrity monitor works with besides the database: the radios, the clock it waits on, the
// keychain (for the signed-in user of a queued item) and the random source of its rhythm. Tests give
// fakes and a manual clock.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/pause.h"
#include "platform/keychain.h"
#include "platform/radio.h"

namespace ovaro::environment {

struct Context {
  std::shared_ptr<platform::Radio> radio;
  std::shared_ptr<platform::Keychain> keychain;
  std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>();
  std::function<std::uint64_t()> draw;  // uniformly random 64-bit values
};

// 64 random bits from the operating system's cryptographic generator.
std::uint64_t secure_random();

}  // namespace ovaro::environment
