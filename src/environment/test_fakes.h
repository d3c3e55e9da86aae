#pragma once
// What the monitor's tests run on: a real database, the key it is opened with, a recording app, scripted
// radios, an in-memory keychain and a manual clock, with the context that hands them to the monitor.
#include <atomic>
#include <memory>

#include "db/crypto.h"
#include "environment/context.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "platform/fake/radio.h"
#include "testing/temp_db.h"

namespace ovaro::environment {

struct FakeSurroundings {
  testing::TempDb db;
  db::crypto::CryptoState crypto{db::Key{}};
  platform::fake::FakeApp app;
  std::shared_ptr<platform::fake::FakeRadio> radio = std::make_shared<platform::fake::FakeRadio>();
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::atomic<std::uint64_t> draw_value{0};  // what the rhythm's random source gives
  Context context{.radio = radio, .keychain = keychain, .clock = clock, .draw = [this] { return draw_value.load(); }};
};

}  // namespace ovaro::environment
