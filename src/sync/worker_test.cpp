// The worker's rhythm after failed passes, and what it records of a pass.
#include "sync/worker.h"

#include <gtest/gtest.h>

#include <future>

#include "auth/session.h"
#include "background/status.h"
#include "db/outbox.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"
#include "testing/local_server.h"
#include "testing/student_session.h"
#include "testing/temp_db.h"

namespace ovaro::sync {
namespace {

using namespace std::chrono_literals;

TEST(SyncRhythm, FailedPassesLengthenThePauseUpToAMinute) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {{0, 5},  {1, 10}, {2, 20},         {3, 40},
                                                            {4, 60}, {5, 60}, {UINT32_MAX, 60}};
  for (auto [failures, seconds] : cases) EXPECT_EQ(pause_after(failures).count(), seconds) << failures;
}

// The worker on its own thread, on a manual clock, with one item for a service that holds its answer
// until the test lets it go.
struct WorkerPass {
  static constexpr const char* kItemPath = "/api/assessment-attempts/a1/details";

  ovaro::testing::LocalServer server;
  ovaro::testing::TempDb db;
  platform::fake::FakeApp app;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::shared_ptr<service::Services> services;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> status{200};  // what the service answers once let go
  std::jthread worker;           // last: stopped and joined before anything it uses goes

  WorkerPass() {
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    background::status::LAST_SENT_AT = 0;
    server.routes().Patch(".*", [this](const httplib::Request&, httplib::Response& res) {
      answered.wait();
      res.status = status.load();
      res.set_content("{}", "application/json");
    });
    server.start();
    sign_in();
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(server.host()), keychain, clock);
    EXPECT_TRUE(db::outbox::enqueue(*db, "", "a1", "metadata", R"({"attemptId":"a1"})", clock->system_ms()));
  }
  void sign_in() { ASSERT_TRUE(ovaro::testing::store_student_session(*keychain, clock->system_ms())); }
  ~WorkerPass() {
    if (answered.wait_for(0s) != std::future_status::ready) answer.set_value();
  }

  // Starts the worker and lets its pass send the item; returns once the pass waits after it.
  void run_until_the_pass_waits_after_the_item() {
    worker = start_sync_worker(app, services, db.db);
    // Time moves on through the pause before the pass, however long it has left.
    ASSERT_TRUE(ovaro::testing::eventually([&] {
      clock->advance(kItemSpacing);
      return server.count(kItemPath) == 1;
    }));
    answer.set_value();
    ASSERT_TRUE(clock->wait_for_sleepers(1, ovaro::testing::patience(10s)));
  }
};

// A sign-out waits for the pass's lease and then forgets the student's last send: a pass whose session
// ended during it must not record one afterwards for whoever signs in next.
TEST(SyncWorker, RecordsTheLastSendOnlyWhileTheSessionLasts) {
  for (bool session_ends : {false, true}) {
    SCOPED_TRACE(session_ends ? "the session ends during the pass" : "the session lasts");
    WorkerPass pass;
    ASSERT_NO_FATAL_FAILURE(pass.run_until_the_pass_waits_after_the_item());
    if (session_ends)
      pass.services->session_fence().close().finish(false);  // returns once the pass has let go of its lease
    else
      pass.clock->advance(kItemSpacing);
    // The worker is done with the pass once it pauses before the next.
    ASSERT_TRUE(pass.clock->wait_for_sleepers(1, ovaro::testing::patience(10s)));
    EXPECT_EQ(pass.db.integer("SELECT count(*) FROM sync_queue"), 0) << "the service took the item";
    EXPECT_EQ(background::status::LAST_SENT_AT.load(), session_ends ? 0 : pass.clock->system_ms());
  }
}

// Nobody signed in, nothing can be sent: the worker sets itself no time to look again, and the sign-in wakes
// it, so what waits goes at once; signed in, it looks again every 5 s.
TEST(SyncWorker, SignedOutItSleepsUntilASignInWakesIt) {
  WorkerPass pass;
  pass.answer.set_value();
  ASSERT_TRUE(auth::delete_keychain_session(*pass.keychain));  // a start with nobody signed in
  auto deadlines = std::make_shared<ovaro::testing::DeadlineClock>(pass.clock);
  pass.services =
      std::make_shared<service::Services>(service::ServiceBases::on_host(pass.server.host()), pass.keychain, deadlines);
  pass.worker = start_sync_worker(pass.app, pass.services, pass.db.db);
  ASSERT_TRUE(pass.clock->wait_for_sleepers(1));
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the worker set itself a time to look again";
  pass.clock->advance(24h);
  ASSERT_TRUE(pass.clock->wait_for_sleepers(1));
  EXPECT_EQ(pass.server.count(WorkerPass::kItemPath), 0u);

  pass.sign_in();
  pass.services->session_fence().close().finish(true);
  ASSERT_TRUE(pass.server.wait_for(WorkerPass::kItemPath, 1)) << "the sign-in did not wake the worker";
  ASSERT_TRUE(pass.clock->wait_for_sleepers(1));
  pass.clock->advance(kItemSpacing);
  EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == pass.clock->now() + 5s; }));
}

// With nothing left in the queue the worker sets itself no time to look again; an item written to the queue
// wakes it, and it sends the item once the pause after its last pass is over. An item that stays in the queue
// (its service refusing it for now) keeps the worker looking every 5 s.
TEST(SyncWorker, WithNothingQueuedItSleepsUntilAnItemIsWritten) {
  WorkerPass pass;
  pass.answer.set_value();
  auto deadlines = std::make_shared<ovaro::testing::DeadlineClock>(pass.clock);
  pass.services =
      std::make_shared<service::Services>(service::ServiceBases::on_host(pass.server.host()), pass.keychain, deadlines);
  pass.worker = start_sync_worker(pass.app, pass.services, pass.db.db);
  const auto sleeps_untimed = [&] {
    return pass.clock->wait_for_sleepers(1) && deadlines->last_deadline() == base::SteadyTime::max();
  };
  // Time moves on through the pauses until the item is sent and the worker sleeps with no time set.
  ASSERT_TRUE(ovaro::testing::eventually([&] {
    if (pass.server.count(WorkerPass::kItemPath) == 1 && sleeps_untimed()) return true;
    pass.clock->advance(kItemSpacing);
    return false;
  })) << "the worker kept a time to look again with nothing queued";
  pass.clock->advance(24h);
  ASSERT_TRUE(sleeps_untimed());

  ASSERT_TRUE(db::outbox::enqueue(*pass.db, "", "a1", "metadata", R"({"attemptId":"a1"})", pass.clock->system_ms()));
  ASSERT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() != base::SteadyTime::max(); }))
      << "the item written did not wake the worker";
  ASSERT_TRUE(ovaro::testing::eventually([&] {
    if (pass.server.count(WorkerPass::kItemPath) == 2) return true;
    pass.clock->advance(kItemSpacing);
    return false;
  })) << "the item written was not sent";

  // An item the service refuses for now stays queued: the worker looks again every 5 s.
  pass.status = 503;
  ASSERT_TRUE(db::outbox::enqueue(*pass.db, "", "a1", "metadata", R"({"attemptId":"a1"})", pass.clock->system_ms()));
  ASSERT_TRUE(ovaro::testing::eventually([&] {
    if (pass.server.count(WorkerPass::kItemPath) == 3) return true;
    pass.clock->advance(kItemSpacing);
    return false;
  }));
  ASSERT_TRUE(pass.clock->wait_for_sleepers(1));
  pass.clock->advance(kItemSpacing);
  EXPECT_TRUE(ovaro::testing::eventually([&] { return deadlines->last_deadline() == pass.clock->now() + 5s; }));
}

}  // namespace
}  // namespace ovaro::sync
