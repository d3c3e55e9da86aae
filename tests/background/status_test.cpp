// The background status in a process of its own: its record file lives in the one data directory a
// process has. Counts on a seeded database, what "Sync now" resets, the record's bytes, and the watcher
// with the one-time registration at login, on a manual clock.
#include "background/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "app/core.h"
#include "auth/session.h"
#include "background/tray.h"
#include "base/file.h"
#include "base/local_store.h"
#include "db/user_scope.h"
#include "network/state.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "platform/fake/keychain.h"
#include "testing/commands.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"

namespace ovaro::background::status {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& data_dir() {
  static testing::TempDir dir;
  static bool set = base::local_store::set_data_dir(dir.path());
  (void)set;
  return dir.path();
}

class BackgroundStatusTest : public ::testing::Test {
 protected:
  BackgroundStatusTest() {
    fs::remove(record_path());
    if (auto held = STORE.lock()) **held = std::nullopt;
    LAST_SENT_AT = 0;
    core.state().manage(store.db);
  }
  static fs::path record_path() { return data_dir() / kStoreFile; }
  static std::string record() { return base::read_file(record_path()).value_or("<none>"); }
  static void write_record(const std::string& bytes) { ASSERT_TRUE(base::write_file(record_path(), bytes)); }

  void queue(const std::string& status) {
    store.exec(
        "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status, retries, last_error) VALUES "
        "('a', 'answer', '{}', 1, '" +
        status + "', 3, 'boom')");
  }
  void chunk(const std::string& table, int retry, int uploaded = 0) {
    const bool audio = table == "audio_chunks";
    store.exec("INSERT INTO " + table + " (attempt_id, session_id, chunk_index, file_path, size, " +
               (audio ? "" : "chunk_type, ") + "created_at, uploaded, retry_count) VALUES ('a', 0, 0, '/x', 1, " +
               (audio ? "" : "'screen', ") + "1, " + std::to_string(uploaded) + ", " + std::to_string(retry) + ")");
  }
  std::string command(const std::string& name) {
    auto outcome = testing::call_command(core, app, name, "{}");
    EXPECT_TRUE(outcome.ok) << outcome.text;
    return outcome.text;
  }

  testing::TempDb store;
  app::Core core{platform::fake::facilities()};
  platform::fake::FakeApp app{data_dir()};
};

TEST_F(BackgroundStatusTest, TheRecordReadsStrictlyAndAnyFaultReadsAsTheDefault) {
  const Stored fresh{};
  struct Case {
    const char* text;
    Stored expected;
  };
  const std::vector<Case> cases = {
      {R"({"lastSentAt":1797171038000,"startAtLoginSet":true})", {1797171038000, true}},
      {R"({"startAtLoginSet":false,"lastSentAt":null})", {std::nullopt, false}},
      {R"({"startAtLoginSet":true,"theme":{"a":1,"a":2}})", {std::nullopt, true}},
      {R"({"lastSentAt":-5,"startAtLoginSet":true})", {-5, true}},
      {R"({"lastSentAt":1797171038000})", fresh},  // without "startAtLoginSet" the time is lost too
      {R"({"lastSentAt":1797171038000,"startAt)", fresh},
      {R"({"lastSentAt":1,"lastSentAt":2,"startAtLoginSet":true})", fresh},
      {R"({"lastSentAt":1.5,"startAtLoginSet":true})", fresh},
      {R"({"lastSentAt":5.0,"startAtLoginSet":true})", fresh},
      {R"({"lastSentAt":"5","startAtLoginSet":true})", fresh},
      {R"({"lastSentAt":5,"startAtLoginSet":1})", fresh},
      {R"([true])", fresh},
      {"", fresh},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stored(c.text), c.expected) << c.text;
  EXPECT_EQ(stored_text({1797171038000, true}), R"({"lastSentAt":1797171038000,"startAtLoginSet":true})");
  EXPECT_EQ(stored_text({}), R"({"lastSentAt":null,"startAtLoginSet":false})");
}

TEST_F(BackgroundStatusTest, ASendRewritesABadRecordWholeAndShowsInTheStatus) {
  write_record(R"({"lastSentAt":5,"startAtLoginSet":true,"lastSentAt":6})");
  init();
  EXPECT_EQ(command("get_background_status"), R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})");
  mark_sent(1797171038000);
  EXPECT_EQ(record(), R"({"lastSentAt":1797171038000,"startAtLoginSet":false})");
  EXPECT_FALSE(fs::exists(data_dir() / "background.json.part"));
  EXPECT_EQ(command("get_background_status"), R"({"running":true,"waiting":0,"lastSentAt":1797171038000,"failed":0})");

  // A stored time of 0 or less is taken over and shows as none.
  write_record(R"({"lastSentAt":-1,"startAtLoginSet":true})");
  LAST_SENT_AT = 0;
  init();
  EXPECT_EQ(LAST_SENT_AT.load(), -1);
  EXPECT_EQ(current(*store.db).last_sent_at, std::nullopt);
}

TEST_F(BackgroundStatusTest, WaitingCountsUnsentWorkButNotRefusedItemsOrLostFiles) {
  for (auto s : {"pending", "deferred", "processing", "needs_signin", "failed"}) queue(s);  // 5
  queue("refused");
  for (int retry : {0, 4, 5, 98}) chunk("video_chunks", retry);  // 4
  chunk("video_chunks", 99);
  chunk("video_chunks", 0, /*uploaded=*/1);
  for (int retry : {0, 97}) chunk("audio_chunks", retry);  // 2
  chunk("audio_chunks", 99);
  // The failed among them: the failed item and the pieces that ran out of tries.
  EXPECT_EQ(command("get_background_status"), R"({"running":true,"waiting":11,"lastSentAt":null,"failed":4})");

  store.poison_reader();
  EXPECT_EQ(current(*store.db).waiting, 0u);
}

TEST_F(BackgroundStatusTest, SyncNowResetsExactlyTheFailedWorkAndAlwaysWakes) {
  for (auto s : {"failed", "refused", "needs_signin", "deferred", "processing", "pending"}) queue(s);
  for (int retry : {4, 5, 98, 99}) chunk("video_chunks", retry);
  chunk("video_chunks", 7, /*uploaded=*/1);
  for (int retry : {6, 99}) chunk("audio_chunks", retry);

  base::ManualClock clock;
  auto woken = [&] { return std::async(std::launch::async, [&] { return base::pause_for(clock, 1h, &WAKE); }); };
  auto waiter = woken();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(command("sync_now"), "null");
  EXPECT_EQ(waiter.get(), base::PauseEnd::Woken);

  EXPECT_EQ(store.rows("SELECT status, retries, coalesce(last_error, 'NULL') FROM sync_queue ORDER BY id"),
            (std::vector<std::string>{"pending|0|NULL", "refused|3|boom", "needs_signin|3|boom", "deferred|3|boom",
                                      "processing|3|boom", "pending|3|boom"}));
  EXPECT_EQ(store.rows("SELECT retry_count, uploaded FROM video_chunks ORDER BY id"),
            (std::vector<std::string>{"4|0", "0|0", "0|0", "99|0", "7|1"}));
  EXPECT_EQ(store.rows("SELECT retry_count FROM audio_chunks ORDER BY id"), (std::vector<std::string>{"0", "99"}));

  // Nothing left to reset, a poisoned writer: the wake-up still goes out.
  store.poison_writer();
  waiter = woken();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  send_everything_now(*store.db);
  EXPECT_EQ(waiter.get(), base::PauseEnd::Woken);
  // The wake-up is not remembered: a pause that starts afterwards runs its course.
  send_everything_now(*store.db);
  waiter = woken();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1h);
  EXPECT_EQ(waiter.get(), base::PauseEnd::Elapsed);
}

class Watcher : public BackgroundStatusTest {
 protected:
  void store_session() {
    auth::AuthSession session{{"usr_1", "s@ovaro.test", "S", "student", "inst", std::nullopt},
                              {"at", "rt"},
                              "2026-12-13T15:00:00.000Z",
                              std::nullopt};
    ASSERT_TRUE(auth::store_session_in_keychain(*keychain, session));
  }
  std::vector<std::string> status_events() {
    std::vector<std::string> found;
    for (const auto& event : app.events())
      if (event.name == kStatusEvent) found.push_back(event.payload);
    return found;
  }
  // One more pass: the watcher is waiting, its 5 s run out, and it waits again.
  void next_pass() {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(kWatchInterval);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }
  // A sign-in as the program makes it: the session stored, then the fence's change ends open.
  void sign_in() {
    store_session();
    services->session_fence().close().finish(true);
  }
  std::jthread start() { return start_watch(app, {.db = store.db, .services = services}); }

  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<testing::DeadlineClock> deadlines = std::make_shared<testing::DeadlineClock>(clock);
  std::shared_ptr<service::Services> services =
      std::make_shared<service::Services>(service::ServiceBases::on_host("127.0.0.1:9"), keychain, deadlines);
};

// Nobody signed in, nothing the watcher counts changes (a sign-out tells what it leaves at once): it sets
// itself no time to look again, and a sign-in wakes it; signed in, it looks again every 5 s.
TEST_F(Watcher, SignedOutItSleepsUntilASignInWakesIt) {
  auto watcher = start();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the watcher set itself a time to look again";

  queue("pending");
  sign_in();
  ASSERT_TRUE(testing::eventually([&] { return status_events().size() == 2; })) << "the sign-in did not wake it";
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":1,"lastSentAt":null,"failed":0})");
  EXPECT_TRUE(testing::eventually([&] { return deadlines->last_deadline() == clock->now() + kWatchInterval; }));
}

// With nothing waiting, failed or kept, nothing it tells changes until work is written or a send is recorded:
// it sets itself no time to look again, and each of these wakes it; while something waits it looks every 5 s.
TEST_F(Watcher, WithNothingToTellItSleepsUntilWorkIsWrittenOrASendIsRecorded) {
  init();
  store_session();
  auto watcher = start();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the watcher set itself a time to look again";

  queue("pending");
  ASSERT_TRUE(testing::eventually([&] { return status_events().size() == 2; })) << "the item written did not wake it";
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":1,"lastSentAt":null,"failed":0})");
  EXPECT_TRUE(testing::eventually([&] { return deadlines->last_deadline() == clock->now() + kWatchInterval; }));

  store.exec("DELETE FROM sync_queue");
  next_pass();
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})");
  EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max());

  mark_sent(1797171038000);
  ASSERT_TRUE(testing::eventually([&] { return status_events().size() == 4; })) << "the send did not wake it";
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":0,"lastSentAt":1797171038000,"failed":0})");
}

TEST_F(Watcher, TellsTheTrayAndThePagesOnTheFirstPassAndOnChangeOnly) {
  ASSERT_TRUE(background::tray::build(app));
  init();
  store_session();
  auto watcher = start();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(status_events(), std::vector<std::string>{R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})"});
  next_pass();
  EXPECT_EQ(status_events().size(), 1u) << "nothing changed";

  queue("failed");
  queue("pending");
  next_pass();
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":2,"lastSentAt":null,"failed":1})");
  auto* icon = app.fake_trays().icon("kivo");
  ASSERT_NE(icon, nullptr);
  // In the header's words: all that waits is not sent while any of it failed.
  EXPECT_EQ(icon->tooltip(), "Kivo: 2 not sent");

  // Only the time changed; the wake-up runs the pass at once.
  mark_sent(1797171038000);
  WAKE.notify_waiters();
  EXPECT_TRUE(testing::eventually([&] {
    return status_events().back() == R"({"running":true,"waiting":2,"lastSentAt":1797171038000,"failed":1})";
  }));
}

// The header reads what waits as the pages read it (get_background_status); the tray showed the watcher's
// count of up to 5 s before, so that it said "3 waiting to send" beside the header's "All work sent" while
// the pieces went out. Each read tells the tray at once, and the pages hear of it when it changed.
TEST_F(Watcher, EveryReadOfThePagesTellsTheTrayAtOnce) {
  ASSERT_TRUE(background::tray::build(app));
  init();
  store_session();
  // Something waits from the start: the watcher then looks again only when its 5 s run out or a send wakes it,
  // never at a write, so that each read below is the first to see its change.
  queue("pending");
  auto watcher = start();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  auto* icon = app.fake_trays().icon("kivo");
  ASSERT_NE(icon, nullptr);
  struct Step {
    std::function<void()> change;
    const char* read;
    const char* tray;
  };
  const Step steps[] = {
      {[&] {
         for (int i = 0; i < 2; ++i) queue("pending");
       },
       R"({"running":true,"waiting":3,"lastSentAt":null,"failed":0})", "3 waiting to send"},
      {[&] { store.exec("DELETE FROM sync_queue"); }, R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})",
       "All work sent"},
      {[&] { queue("failed"); }, R"({"running":true,"waiting":1,"lastSentAt":null,"failed":1})", "1 not sent"},
  };
  for (const auto& [change, read, tray] : steps) {
    SCOPED_TRACE(tray);
    change();
    const auto told = status_events().size();
    EXPECT_EQ(command("get_background_status"), read);
    // The watcher has not looked again: its clock has not moved.
    EXPECT_EQ(icon->tooltip(), std::string("Kivo: ") + tray);
    EXPECT_EQ(status_events().size(), told + 1);
    EXPECT_EQ(status_events().back(), read);
  }
  // A read that finds nothing new tells nothing.
  const auto told = status_events().size();
  EXPECT_EQ(command("get_background_status"), R"({"running":true,"waiting":1,"lastSentAt":null,"failed":1})");
  EXPECT_EQ(status_events().size(), told);
}

TEST_F(Watcher, ASignOutTellsAtOnceThatTheStudentsWorkWaitsHereForThem) {
  ASSERT_TRUE(background::tray::build(app));
  init();
  auto tray_texts = [this] {
    auto* icon = app.fake_trays().icon("kivo");
    std::string line = "(no status line)";
    for (const auto& item : icon->menu())
      if (item.id == "kivo-status") line = item.text;
    return icon->tooltip() + " / " + line;
  };
  // The student's exam, in progress, with work of theirs waiting, and something of theirs sent just now.
  store.exec(R"(INSERT INTO attempts (id, assessment_id, data) VALUES ('a', 'asm', '{"status":"in_progress"}'))");
  for (int i = 0; i < 6; ++i) queue("pending");
  for (int retry : {0, 1, 2, 3}) chunk("video_chunks", retry);
  mark_sent(1797171038000);
  store_session();
  auto watcher = start();
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(tray_texts(), "Kivo: 10 waiting to send / 10 waiting to send");

  {
    auto signing_out = services->session_fence().close();
    ASSERT_TRUE(db::user_scope::db_wipe_per_user(*store.db, "usr_1"));
    ASSERT_TRUE(auth::delete_keychain_session(*keychain));
    signing_out.finish(false);
  }
  forget_student(app, *store.db);
  // Told before the watcher looks again: nothing waits to be sent now, and nothing was sent for anyone
  // signed in now; the student's work is set aside here for them, unsent, and the tray says so.
  EXPECT_EQ(tray_texts(),
            "Kivo: Work waits on this computer for its student / Work waits on this computer for its student");
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})");
  EXPECT_EQ(command("get_background_status"), R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})");
  // The registration at login, made at the first look of a signed-in watcher, stays recorded.
  EXPECT_EQ(record(), R"({"lastSentAt":null,"startAtLoginSet":true})");
  next_pass();
  EXPECT_EQ(status_events().size(), 2u) << "the watcher's look found nothing new to tell";

  // The student is back and so is their kept work, as much as was told before they left: the watcher
  // tells it again.
  ASSERT_TRUE(db::user_scope::db_switch_user_if_changed(*store.db, "usr_1"));
  sign_in();
  ASSERT_TRUE(testing::eventually([&] { return status_events().size() == 3; }));
  EXPECT_EQ(tray_texts(), "Kivo: 10 waiting to send / 10 waiting to send");
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":10,"lastSentAt":null,"failed":0})");
}

// What ran out of tries while the service did not answer used its tries on the outage: once the network
// is back it goes back in line, once for each return; a change that leaves the network away sends nothing.
TEST_F(Watcher, AReturnOnlineSendsAgainWhatRanOutOfTriesOnceForEachReturn) {
  init();
  store_session();
  auto give_up = [&] {
    store.exec("DELETE FROM sync_queue");
    store.exec("DELETE FROM video_chunks");
    queue("failed");
    chunk("video_chunks", 5);
    chunk("video_chunks", 99);  // its file is gone: never sent again
  };
  auto left = [&] {
    return store.rows(
        "SELECT (SELECT group_concat(status) FROM sync_queue) || ' ' || (SELECT group_concat(retry_count) FROM "
        "(SELECT retry_count FROM video_chunks ORDER BY id))");
  };
  const std::vector<std::string> failed{"failed 5,99"};
  const auto quality_before = network::QUALITY.load();
  auto announce = [](std::uint8_t quality) {
    network::QUALITY = quality;
    network::QUALITY_CHANGES.announce();
  };
  give_up();
  auto watcher = start();
  next_pass();
  EXPECT_EQ(left(), failed) << "nothing came back";
  announce(network::kUnstable);
  next_pass();
  announce(network::kOffline);
  next_pass();
  EXPECT_EQ(left(), failed) << "the network went away";

  announce(network::kOnline);
  next_pass();
  EXPECT_EQ(left(), std::vector<std::string>{"pending 0,99"});
  EXPECT_EQ(status_events().back(), R"({"running":true,"waiting":2,"lastSentAt":null,"failed":0})");
  give_up();
  next_pass();
  EXPECT_EQ(left(), failed) << "sent again a second time for one return";
  network::QUALITY = quality_before;
}

TEST_F(Watcher, RegistersAtLoginOnceAfterASessionIsStoredAndKeepsALaterDisable) {
  auto watcher = start();
  next_pass();
  EXPECT_FALSE(app.fake_login_item().enabled.load()) << "no session, no registration";
  EXPECT_EQ(record(), "<none>");

  sign_in();
  next_pass();
  EXPECT_TRUE(app.fake_login_item().enabled.load());
  EXPECT_EQ(record(), R"({"lastSentAt":null,"startAtLoginSet":true})");

  app.fake_login_item().enabled = false;  // the student switched it off
  next_pass();
  next_pass();
  EXPECT_FALSE(app.fake_login_item().enabled.load());
}

}  // namespace
}  // namespace ovaro::background::status
