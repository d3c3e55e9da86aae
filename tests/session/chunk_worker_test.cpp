// The chunk upload worker's rhythm on a manual clock against the local service: the first round 30 s
// after start, the gates that skip a round without touching the back-off, the wake-up that ends a pause,
// and the longer pauses after rounds whose database work failed; and the space a recording the service
// has in full gives back.
#include <gtest/gtest.h>

#include "auth/session.h"
#include "background/status.h"
#include "base/base64.h"
#include "base/digest.h"
#include "base/log.h"
#include "chunk_fixture.h"
#include "chunk_upload/worker.h"
#include "testing/deadline_clock.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
namespace fs = std::filesystem;

struct ChunkWorker : testing::ChunkFixture {
  std::shared_ptr<base::ManualClock> manual = std::make_shared<base::ManualClock>();
  std::shared_ptr<testing::DeadlineClock> deadlines = std::make_shared<testing::DeadlineClock>(manual);

  std::shared_ptr<service::Services> services_on_manual_clock() {
    return std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()), facilities.keychain,
                                               manual);
  }
  // The worker is asleep in a pause (or in the spacing after a group).
  void asleep() { ASSERT_TRUE(manual->wait_for_sleepers(1)); }
  // Starts the worker on a clock that tells its deadlines and lets the pause at its start pass: with nothing it
  // can do, it sets itself no time to look again.
  std::jthread started_with_nothing_to_do(std::shared_ptr<service::Services>& services) {
    services = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                   facilities.keychain, deadlines);
    auto worker = chunk_upload::start_chunk_upload_worker(services, db.db);
    asleep();
    manual->advance(chunk_upload::kStartDelay);
    asleep();
    EXPECT_EQ(deadlines->last_deadline(), base::SteadyTime::max()) << "the worker set itself a time to look again";
    return worker;
  }
  // A round that sends one chunk: its request, then the spacing after its group.
  void round_sends(std::size_t requests_so_far) {
    ASSERT_TRUE(testing::eventually([&] { return chunk_requests().size() == requests_so_far; }));
    asleep();
    manual->advance(chunk_upload::kGroupSpacing);
  }
  void TearDown() override {
    network::SUBMIT_IN_PROGRESS = false;
    ChunkFixture::TearDown();
  }
  // The attempt's record and its submission: none, queued, or received (the sender has dropped the
  // queue's item and marked the submission).
  enum class Submission { None, Queued, Received };
  void record(const std::string& attempt, const std::string& status, Submission submission) {
    db.exec("INSERT OR REPLACE INTO attempts (id, assessment_id, data) VALUES ('" + attempt +
            "', 'asm_bio101_midterm', '{\"status\":\"" + status + "\"}')");
    db.exec("DELETE FROM submissions WHERE attempt_id = '" + attempt + "'");
    db.exec("DELETE FROM sync_queue WHERE attempt_id = '" + attempt + "'");
    if (submission == Submission::None) return;
    const bool received = submission == Submission::Received;
    db.exec("INSERT INTO submissions (attempt_id, submission_number, submitted_at, synced) VALUES ('" + attempt +
            "', 1, 1, " + (received ? "1" : "0") + ")");
    if (!received)
      db.exec("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('" + attempt +
              "', 'submit', '{}', 1)");
  }
};

TEST_F(ChunkWorker, FirstRoundAfterThirtySecondsGatesKeepThePaceAndWakeEndsAPause) {
  // An attempt the service does not know yet keeps its chunks back from the worker's rounds.
  video("att_unknown", 0, "screen", testing::kMp4);
  db.exec(
      "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES "
      "('att_unknown', 'create_attempt', '{}', 1, 'failed')");
  video("att_worker", 0, "screen", testing::kMp4);
  auto worker = chunk_upload::start_chunk_upload_worker(services_on_manual_clock(), db.db);
  asleep();
  manual->advance(20s);
  asleep();  // the first 10 s pause: nothing was sent at start
  EXPECT_TRUE(chunk_requests().empty());
  manual->advance(10s);
  round_sends(1);
  ASSERT_TRUE(testing::eventually([&] { return row_state(2) == "1|0|-"; }));

  // Unstable network, then a submission in progress: no round, and the pause stays 10 s.
  video("att_worker", 1, "screen", testing::kMp4);
  network::QUALITY = network::kUnstable;
  asleep();
  manual->advance(10s);
  asleep();
  network::QUALITY = network::kOnline;
  network::SUBMIT_IN_PROGRESS = true;
  manual->advance(10s);
  asleep();
  EXPECT_EQ(chunk_requests().size(), 1u);
  network::SUBMIT_IN_PROGRESS = false;
  manual->advance(10s);
  round_sends(2);

  // The wake-up ends the pause at once; no time passes.
  video("att_worker", 2, "screen", testing::kMp4);
  asleep();
  background::status::WAKE.notify_waiters();
  round_sends(3);
  EXPECT_EQ(row_state(1), "0|0|-");
}

// Nobody signed in, no round can run: the worker sets itself no time to look again, and the sign-in wakes it,
// so what waits goes at once; signed in, it looks again every 10 s.
TEST_F(ChunkWorker, SignedOutItSleepsUntilASignInWakesIt) {
  video("att_worker", 0, "screen", testing::kMp4);
  ASSERT_TRUE(auth::delete_keychain_session(*facilities.keychain));  // a start with nobody signed in
  std::shared_ptr<service::Services> services;
  auto worker = started_with_nothing_to_do(services);
  manual->advance(24h);
  asleep();
  EXPECT_TRUE(chunk_requests().empty());

  sign_in();
  services->session_fence().close().finish(true);  // the worker's share of the sign-in, as in one program
  round_sends(1);
  EXPECT_TRUE(testing::eventually([&] { return deadlines->last_deadline() == manual->now() + 10s; }));
}

// With no piece in its tables the worker sets itself no time to look again; a piece written wakes it, and the
// round that uploads it comes once the pause after the last round is over.
TEST_F(ChunkWorker, WithNoPieceItSleepsUntilOneIsWritten) {
  std::shared_ptr<service::Services> services;
  auto worker = started_with_nothing_to_do(services);

  // Written at once after the first look: the round waits out the 10 s after it.
  video("att_worker", 0, "screen", testing::kMp4);
  ASSERT_TRUE(testing::eventually([&] { return deadlines->last_deadline() == manual->now() + 10s; }))
      << "the piece written did not wake the worker";
  asleep();
  EXPECT_TRUE(chunk_requests().empty()) << "the round came before the pause after the last one was over";
  manual->advance(10s);
  round_sends(1);
}

TEST_F(ChunkWorker, RoundsWhoseQueriesFailPauseLongerAndFailedUploadsDoNot) {
  auto worker = chunk_upload::start_chunk_upload_worker(services_on_manual_clock(), db.db);
  base::LogCapture log;
  // A failing upload is no failed round: the next one comes 10 s later.
  video("att_worker", 0, "screen", testing::kMp4);
  service.inject_fault({.path = testing::kChunkRoute, .status = 500});
  asleep();
  manual->advance(20s);
  asleep();
  manual->advance(10s);
  round_sends(1);
  asleep();
  manual->advance(10s);
  round_sends(2);
  EXPECT_EQ(row_state(1), "0|2|upload_failed");

  db.poison_writer();
  auto batch_errors = [&] {
    std::size_t n = 0;
    for (const auto& line : log.lines())
      n += line == "[ChunkUpload] batch error: poisoned lock: another task failed inside" ? 1 : 0;
    return n;
  };
  std::size_t requests = chunk_requests().size();
  for (auto [pause, errors] : {std::pair{10s, 1u}, std::pair{20s, 2u}, std::pair{40s, 3u}, std::pair{80s, 4u}}) {
    asleep();
    manual->advance(pause - 1s);
    asleep();
    EXPECT_EQ(batch_errors(), errors - 1)
        << "the pause after " << errors - 1 << " failed rounds is " << pause.count() << " s";
    manual->advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return batch_errors() == errors; })) << ::testing::PrintToString(log.lines());
  }
  EXPECT_EQ(chunk_requests().size(), requests) << "a failed round sends nothing";
  for (int capped = 0; capped < 2; ++capped) {
    asleep();
    manual->advance(119s);
    asleep();
    EXPECT_EQ(batch_errors(), 4u + capped);
    manual->advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return batch_errors() == 5u + capped; }));
  }
}

TEST_F(ChunkWorker, ChunksRecordedOfflineAllArriveOnceTheServiceIsReachableAndNothingWaits) {
  // The pages hand their camera and microphone chunks over as files, then register them; the screen
  // recorder registers its own. All of it while offline.
  platform::fake::FakeApp pages(db.dir.path());
  auto page = [&](const std::string& name, Json args) {
    auto outcome = testing::call_command_json(*core, pages, name, std::move(args));
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.text;
    return Json::parse(outcome.ok ? outcome.text : "null");
  };
  network::QUALITY = network::kOffline;
  background::status::LAST_SENT_AT = 0;  // nothing sent yet in this process's view
  const std::string attempt = "att_offline";
  std::vector<std::string> digests;
  for (auto [type, index, bytes] : {std::tuple{"camera", 0, testing::kWebm}, std::tuple{"audio", 0, testing::kWebm},
                                    std::tuple{"camera", 1, testing::kMp4}}) {
    auto saved = page("save_chunk_blob", {{"attemptId", attempt},
                                          {"chunkType", type},
                                          {"chunkIndex", index},
                                          {"dataBase64", base::base64_encode(bytes)}});
    digests.push_back(saved["sha256"]);
    if (std::string(type) == "audio")
      page("add_audio_chunk", {{"attemptId", attempt},
                               {"sessionId", 1},
                               {"chunkIndex", index},
                               {"filePath", saved["filePath"]},
                               {"size", bytes.size()},
                               {"isSilent", false},
                               {"duration", 30000},
                               {"sha256", saved["sha256"]}});
    else
      page("add_video_chunk", {{"attemptId", attempt},
                               {"sessionId", 1},
                               {"chunkIndex", index},
                               {"filePath", saved["filePath"]},
                               {"size", bytes.size()},
                               {"chunkType", type},
                               {"sha256", saved["sha256"]}});
  }
  video(attempt, 0, "screen", testing::kMp4);
  digests.push_back(base::sha256_hex(testing::kMp4));
  EXPECT_EQ(call("get_background_status").text, R"({"running":true,"waiting":4,"lastSentAt":null,"failed":0})");

  auto worker = chunk_upload::start_chunk_upload_worker(services_on_manual_clock(), db.db);
  asleep();
  manual->advance(20s);
  asleep();
  manual->advance(10s);
  asleep();
  EXPECT_TRUE(chunk_requests().empty()) << "offline: no round";

  network::QUALITY = network::kOnline;
  manual->advance(10s);
  // One round: the video group, its spacing, then the audio group and its spacing.
  for (std::size_t sent : {3u, 4u}) round_sends(sent);
  ASSERT_TRUE(testing::eventually([&] {
    return call("get_chunk_upload_status", {{"attemptId", attempt}}).text ==
           R"({"video_total":3,"video_uploaded":3,"video_pending":0,"video_failed":0,)"
           R"("audio_total":1,"audio_uploaded":1,"audio_pending":0,"audio_failed":0})";
  }));
  auto kept = stored_chunks();
  ASSERT_EQ(kept.size(), 4u);
  std::vector<std::string> kept_digests;
  for (const auto& chunk : kept) kept_digests.push_back(chunk["sha256"]);
  std::ranges::sort(kept_digests);
  std::ranges::sort(digests);
  EXPECT_EQ(kept_digests, digests);
  auto status = Json::parse(call("get_background_status").text);
  EXPECT_EQ(status["waiting"], 0);
  EXPECT_TRUE(status["lastSentAt"].is_number_integer()) << status.dump();
}

TEST_F(ChunkWorker, ARecordingSentInFullWithItsSubmissionReceivedGivesItsSpaceBackWithinTwoMinutes) {
  auto on_disk = [](const testing::ChunkRow& piece) { return fs::exists(piece.file_path.value_or("")); };
  auto rows_of = [&](const std::string& attempt) {
    return db.integer("SELECT (SELECT count(*) FROM video_chunks WHERE attempt_id = '" + attempt +
                      "') + (SELECT count(*) FROM audio_chunks WHERE attempt_id = '" + attempt + "')");
  };
  // Handed in and received by the service, its pieces not sent yet; handed in with its submission still
  // queued; still being taken.
  const std::vector<testing::ChunkRow> sent = {video("att_sent", 0, "screen", testing::kMp4),
                                               audio("att_sent", 0, testing::kWebm)};
  record("att_sent", "submitted", Submission::Received);
  const auto queued = video("att_queued", 0, "screen", testing::kMp4);
  record("att_queued", "submitted", Submission::Queued);
  const auto live = video("att_live", 0, "screen", testing::kMp4);
  record("att_live", "in_progress", Submission::None);
  auto every_file_stays = [&] {
    for (const auto& piece : {sent[0], sent[1], queued, live})
      EXPECT_TRUE(on_disk(piece)) << piece.file_path.value_or("");
  };

  // The service confirms nothing in the first round: a piece it has not confirmed stays.
  service.inject_fault({.path = testing::kChunkRoute, .status = 500});
  auto worker = chunk_upload::start_chunk_upload_worker(services_on_manual_clock(), db.db);
  asleep();
  manual->advance(20s);
  asleep();
  manual->advance(10s);
  round_sends(3);
  round_sends(4);
  asleep();
  EXPECT_EQ(row_state(sent[0].id), "0|1|upload_failed");
  every_file_stays();

  // The next round sends everything: only the attempt whose submission was received lets its pieces go.
  service.clear_faults();
  manual->advance(10s);
  round_sends(7);
  round_sends(8);
  asleep();
  EXPECT_FALSE(on_disk(sent[0]));
  EXPECT_FALSE(on_disk(sent[1]));
  EXPECT_EQ(rows_of("att_sent"), 0);
  EXPECT_TRUE(on_disk(queued));
  EXPECT_TRUE(on_disk(live));
  EXPECT_EQ(row_state(queued.id), "1|1|upload_failed") << "sent on the second try, and kept";
  EXPECT_EQ(row_state(live.id), "1|1|upload_failed") << "sent on the second try, and kept";
  EXPECT_EQ(stored_chunks().size(), 4u);

  // The queued submission is received now: its piece goes within two minutes, with nothing left to send.
  record("att_queued", "completed", Submission::Received);
  auto waited = 0s;
  while (on_disk(queued) && waited < 120s) {
    manual->advance(10s);
    waited += 10s;
    asleep();
  }
  EXPECT_FALSE(on_disk(queued)) << "still on disk " << waited.count() << " s after its submission was received";
  EXPECT_EQ(rows_of("att_queued"), 0);
  EXPECT_TRUE(on_disk(live)) << "an attempt still being taken keeps what it sent";
  EXPECT_EQ(rows_of("att_live"), 1);
  EXPECT_EQ(chunk_requests().size(), 8u) << "nothing was sent twice";
}

}  // namespace
}  // namespace ovaro
