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
    keeping(step.done, 1000);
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

}  // namespace
}  // namespace ovaro::app
