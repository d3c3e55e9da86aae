// The rich-text asset command under a page that asks for many large images at once: the core fetches
// one at a time and holds no more than that one, however many calls wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/allocator.h"
#include "base/time.h"
#include "core_fixture.h"
#include "network/asset_gate.h"
#include "testing/eventually.h"
#include "testing/hostile.h"
#include "testing/local_server.h"

namespace ovaro {
namespace {

using base::json::Json;

// The largest asset a service may send, less a little, as a hostile course would send forty of them.
constexpr std::size_t kAssetBytes = (std::size_t{16} << 20) - 4096;
constexpr std::size_t kAnswerBytes = (kAssetBytes + 2) / 3 * 4;  // its Base64, which every answer holds
constexpr int kCalls = 8;

struct AssetBounds : ::testing::Test, testing::CoreFixture {
  testing::LocalServer server;
  std::shared_ptr<const std::string> asset = std::make_shared<const std::string>(kAssetBytes, '\x89');
  // The requests inside the route now and the most there ever were; while `held`, each waits there.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  bool held = true;

  void SetUp() override {
    server.routes().Get("/api/uploads/rich-text", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("key") == "missing") {
        res.status = 404;
        return res.set_content("gone", "text/plain");
      }
      std::unique_lock lock(mutex);
      most_inside = std::max(most_inside, ++inside);
      changed.notify_all();
      // The limit only keeps a broken test from hanging.
      changed.wait_for(lock, testing::patience(std::chrono::seconds(60)), [this] { return !held; });
      --inside;
      changed.notify_all();
      lock.unlock();
      res.set_content(asset->data(), asset->size(), "image/png");
    });
    server.start();
    start_core(server.host());
    ASSERT_TRUE(call("store_session", {{"sessionJson", session()}}).ok);
  }

  static std::string session() {
    return R"({"user":{"id":"u1","email":"e","name":"n","role":"student","institution_id":"i1",)"
           R"("kyc_status":"verified"},"tokens":{"accessToken":"a1","refreshToken":"r1"},"expires":")" +
           base::format_rfc3339_millis_z(base::now_unix_ms() + 3'600'000) + R"("})";
  }

  // Sends `count` asset calls at once; each answer is checked and let go as it comes, as the page does.
  // `as_bytes`: every other call asks for the answer's bytes, as the pages do on the app's scheme.
  std::vector<std::future<bool>> send_all(int count, bool as_bytes = false) {
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < count; ++i) {
      auto promise = std::make_shared<std::promise<bool>>();
      answers.push_back(promise->get_future());
      const bool bytes = as_bytes && i % 2 == 1;
      platform::CommandCall c{
          "fetch_rich_text_asset", platform::CallBody(Json{{"key", "probe/" + std::to_string(i)}}),
          [promise, bytes, asset = asset](Outcome o) {
            const bool whole = o.ok && (bytes ? o.content_type == "image/png" && o.text == *asset
                                              : o.content_type.empty() && o.text.size() > kAnswerBytes &&
                                                    o.text.rfind(R"({"dataUrl":"data:image/png;base64,iYmJ)", 0) == 0);
            promise->set_value(whole);
          },
          std::nullopt, bytes};
      EXPECT_TRUE(core->dispatch(app, c));
    }
    return answers;
  }

  static void expect_all_whole(std::vector<std::future<bool>>& answers) {
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(testing::patience(std::chrono::seconds(120))), std::future_status::ready);
      EXPECT_TRUE(answer.get());
    }
  }
};

// The calls that read the bytes and those that read the data URL wait at the one gate.
TEST_F(AssetBounds, OnlyTheGatesFewAssetsAreFetchedAtOnceHoweverManyThePageAsksFor) {
  constexpr int kAtOnce = static_cast<int>(network::AssetGate::kAtOnce);
  auto answers = send_all(kCalls, true);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing::patience(std::chrono::seconds(60)), [&] { return inside >= kAtOnce; }));
    // Those are held; without a bound the others reach the service within milliseconds.
    EXPECT_FALSE(changed.wait_for(lock, testing::patience(std::chrono::seconds(2)), [&] { return inside > kAtOnce; }))
        << inside << " requests at the service at once";
    held = false;
    changed.notify_all();
  }
  expect_all_whole(answers);
  EXPECT_EQ(most_inside, kAtOnce);
  EXPECT_EQ(server.count("/api/uploads/rich-text"), static_cast<std::size_t>(kCalls));
}

// An asset the service refuses is refused alike, whichever way the page reads it.
TEST_F(AssetBounds, ARefusedAssetGivesTheSameErrorAsBytesAsAsText) {
  std::vector<Outcome> outcomes;
  for (bool bytes : {false, true}) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answered = promise->get_future();
    platform::CommandCall c{"fetch_rich_text_asset", platform::CallBody(Json{{"key", "missing"}}),
                            [promise](Outcome o) { promise->set_value(std::move(o)); }, std::nullopt, bytes};
    ASSERT_TRUE(core->dispatch(app, c));
    ASSERT_EQ(answered.wait_for(testing::patience(std::chrono::seconds(60))), std::future_status::ready);
    outcomes.push_back(answered.get());
  }
  for (const auto& outcome : outcomes) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "rich-text asset HTTP 404 \u2014 gone");
    EXPECT_EQ(outcome.content_type, "");
  }
}

// Twelve calls answered as fast as the service can: only the one being fetched is in memory, once as it
// came and once as its answer.
TEST_F(AssetBounds, TwelveLargeAssetsAtOnceHoldOnlyTheOneBeingFetched) {
  {
    std::lock_guard lock(mutex);
    held = false;
  }
  base::return_large_blocks_to_system();  // as the program does at start
  testing::MemoryGrowth memory;
  auto answers = send_all(12);
  expect_all_whole(answers);
  EXPECT_LT(memory.mib(), 160) << "MiB above where the process stood";
}

}  // namespace
}  // namespace ovaro
