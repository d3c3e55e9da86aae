#include "app/kept_work_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/app.h"

namespace ovaro::app {
namespace {

using std::chrono::milliseconds;

// The files of a long exam kept one after the other, faster and slower than the pages are told.
TEST(KeptWorkProgress, TellsThePagesAtMostEveryTenthOfASecondAndAlwaysTheStartAndTheEnd) {
  platform::fake::FakeApp app;
  std::chrono::steady_clock::time_point now{};
  KeptWorkProgress progress(app, [&] { return now; });
  auto keeping = progress.told();
  struct Step {
    int after_ms;
    std::uint64_t done;
  };
  const Step steps[] = {{0, 0},     {10, 100},  {50, 200},  {99, 300},   {100, 400},  {150, 500},
                        {150, 600}, {250, 700}, {999, 800}, {999, 1000}, {1000, 1000}};
  for (const auto& step : steps) {
    now = std::chrono::steady_clock::time_point{} + milliseconds(step.after_ms);
    keeping(KeptWorkProgress::Phase::Keeping, step.done, 1000);
  }
  std::vector<std::string> told;
  for (const auto& event : app.events()) {
    EXPECT_EQ(event.name, "kept-work-progress");
    told.push_back(event.payload);
  }
  auto at = [](int done) {
    return R"({"phase":"keeping","done_bytes":)" + std::to_string(done) + R"(,"total_bytes":1000})";
  };
  EXPECT_EQ(told, (std::vector<std::string>{at(0), at(400), at(700), at(800), at(1000)}));
}

// A sign-in that keeps another student's work and then brings back its own: the return's events start afresh,
// its first told however soon after the keeping's last, and name their phase.
TEST(KeptWorkProgress, TellsTheReturnAsAPhaseOfItsOwn) {
  platform::fake::FakeApp app;
  std::chrono::steady_clock::time_point now{};
  KeptWorkProgress progress(app, [&] { return now; });
  auto told = progress.told();
  using Phase = KeptWorkProgress::Phase;
  told(Phase::Keeping, 0, 10);
  told(Phase::Keeping, 10, 10);
  now += milliseconds(1);
  told(Phase::Returning, 0, 20);
  told(Phase::Returning, 5, 20);
  told(Phase::Returning, 20, 20);
  std::vector<std::string> payloads;
  for (const auto& event : app.events()) payloads.push_back(event.payload);
  auto at = [](const char* phase, int done, int total) {
    return std::string(R"({"phase":")") + phase + R"(","done_bytes":)" + std::to_string(done) + R"(,"total_bytes":)" +
           std::to_string(total) + "}";
  };
  EXPECT_EQ(payloads, (std::vector<std::string>{at("keeping", 0, 10), at("keeping", 10, 10), at("returning", 0, 20),
                                                at("returning", 20, 20)}));
}

}  // namespace
}  // namespace ovaro::app
