// A whole exam on a fast clock with every background worker of the running application: the sync worker,
// the chunk upload worker, the prefetch worker, the network monitor, the event stream and the radio
// environment's monitoring of the attempt, a screen recording of a fake display, and the page's answers and activity
// events every simulated minute. The process's memory (RSS and PSS), the client's open descriptors and the threads are
// sampled as the exam goes on: after the warm-up none may grow past a fixed bound, and at the end everything the exam
// made has arrived.
//
// OVARO_SOAK_MINUTES sets the exam's length in simulated minutes (10 unless given; scripts/soak runs 240).
// Each sample is printed as one "soak-sample" line.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "../session/sync_fixture.h"
#include "chunk_upload/worker.h"
#include "db/crypto.h"
#include "environment/monitor.h"
#include "network/monitor.h"
#include "platform/fake/radio.h"
#include "platform/fake/screen.h"
#include "prefetch/worker.h"
#include "screencapture/loop.h"
#include "screencapture/recorder.h"
#include "sse/worker.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

struct Sample {
  int minute = 0;
  std::int64_t rss_kib = 0;
  std::int64_t pss_kib = 0;
  std::int64_t fds = 0;      // open descriptors other than sockets: files, pipes, event descriptors
  std::int64_t sockets = 0;  // the client's sockets: the connections its HTTP clients keep
  std::int64_t threads = 0;
  std::int64_t chunks = 0;    // registered screen chunks
  std::int64_t uploaded = 0;  // of them, taken by the service
};

// The first number on the line of /proc/self/<file> that starts with `key`, in kB.
std::int64_t proc_kib(const char* file, std::string_view key) {
  std::ifstream in(std::string("/proc/self/") + file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::istringstream fields(line.substr(key.size()));
    std::int64_t kib = 0;
    fields >> kib;
    return kib;
  }
  return -1;
}

std::int64_t threads() {
  std::int64_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

// The open descriptors of the client, sockets apart: the in-process service's own sockets (its listening
// socket and its ends of the connections, all bound to its port) and the listing's descriptor are left out.
std::pair<std::int64_t, std::int64_t> client_descriptors(int service_port) {
  std::int64_t others = 0;
  std::int64_t sockets = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return {-1, -1};
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      ++others;
    } else if (local.sin_family != AF_INET || ntohs(local.sin_port) != service_port) {
      ++sockets;
    }
  }
  ::closedir(dir);
  return {others, sockets};
}

int soak_minutes() {
  const char* given = std::getenv("OVARO_SOAK_MINUTES");
  const int minutes = given ? std::atoi(given) : 10;
  return minutes > 0 ? minutes : 10;
}

struct Soak : testing::SyncFlow {
  std::shared_ptr<platform::fake::FakeScreenCapture> screen;
  std::atomic<bool> stop_recording{false};
  std::atomic<bool> recording_ended{false};  // the loop returned: its stream ran out of pictures, or was stopped
  std::thread recording;
  std::vector<std::jthread> workers;
  std::vector<Sample> samples;

  void TearDown() override {
    stop_recording = true;
    if (recording.joinable()) recording.join();
    workers.clear();  // each asked to stop and joined
    SyncFlow::TearDown();
  }

  std::int64_t count(const std::string& sql) { return std::stoll(db.scalar(sql)); }

  Sample sample(int minute) {
    auto [fds, sockets] = client_descriptors(service.port());
    Sample s{minute,
             proc_kib("status", "VmRSS:"),
             proc_kib("smaps_rollup", "Pss:"),
             fds,
             sockets,
             threads(),
             count("SELECT count(*) FROM video_chunks WHERE chunk_type = 'screen'"),
             count("SELECT count(*) FROM video_chunks WHERE chunk_type = 'screen' AND uploaded = 1")};
    std::cout << "soak-sample minute=" << s.minute << " rss_kib=" << s.rss_kib << " pss_kib=" << s.pss_kib
              << " fds=" << s.fds << " sockets=" << s.sockets << " threads=" << s.threads << " chunks=" << s.chunks
              << " uploaded=" << s.uploaded << std::endl;
    return s;
  }

  // One simulated second: the clock moves once the workers are asleep on it (or after a short real wait
  // for one still busy sending), so that each gets its turn as it would in real time.
  void tick(std::size_t sleepers) {
    (void)clock->wait_for_sleepers(sleepers, 2s);
    clock->advance(1s);
  }
};

TEST_F(Soak, AnExamOnAFastClockKeepsMemoryDescriptorsAndThreadsBoundedAndDeliversEverything) {
  const int minutes = soak_minutes();
  constexpr int kFramesPerMinute = 120;  // 2 pictures a second
  const int sample_every = std::max(1, minutes / 24);
  // Every worker has had its first rounds by then (the prefetch's first pass after 15 s, the chunk
  // uploads' after 30 s, their longest pauses 300 s).
  const int warm_up = std::max(6, minutes / 12);

  // The exam opened online, as the pages do it.
  auto opened = call("start_assessment", {{"assessmentId", testing::kAssessment}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string attempt = Json::parse(opened.text).at("attempt_id");
  ASSERT_TRUE(
      call("confirm_attempt_start",
           {{"attemptId", attempt}, {"assessmentId", testing::kAssessment}, {"declarationMarkdown", "I agree."}})
          .ok);

  platform::fake::FakeScreenCapture::Options display;
  display.displays = {{0, 64, 48}};
  display.frame_interval = 2ms;
  display.frame_limit = static_cast<std::uint64_t>(minutes) * kFramesPerMinute;
  screen = std::make_shared<platform::fake::FakeScreenCapture>(display);
  screencapture::CANCEL = false;
  recording = std::thread([this, attempt] {
    screencapture::loop::Recorder recorder{db.db, screen, std::make_shared<base::SystemClock>()};
    EXPECT_TRUE(screencapture::loop::run_recording_loop(recorder, attempt, std::nullopt, stop_recording));
    recording_ended = true;
  });

  workers.push_back(sync::start_sync_worker(app, services, db.db));
  workers.push_back(chunk_upload::start_chunk_upload_worker(services, db.db));
  workers.push_back(prefetch::start_prefetch_worker(app, services, db.db));
  workers.push_back(network::start_network_monitor(app, services, facilities.system_info));
  workers.push_back(sse::start_sse_worker(services));
  // The workers that pause on the clock: all but the event stream, which waits on its connection.
  constexpr std::size_t kWorkerSleepers = 4;
  ASSERT_TRUE(clock->wait_for_sleepers(kWorkerSleepers));

  // The radio environment's monitoring: its start scans a baseline on the clock, then two tasks pause on it.
  auto radio = std::make_shared<platform::fake::FakeRadio>();
  radio->set_wifi({.adapter_on = true, .networks = {{"AA:BB:CC:DD:EE:01", "", "6", "-40", ""}}});
  radio->set_ble_devices({{"d1", {-50, {}}}});
  environment::Context monitoring{
      .radio = radio, .keychain = facilities.keychain, .clock = clock, .draw = [] { return 7'000ULL; }};
  db::crypto::CryptoState crypto{db::Key{}};
  auto monitored = std::async(std::launch::async, [&] {
    return environment::start_environment_monitoring(monitoring, *db, crypto, app, attempt, testing::kAssessment);
  });
  while (monitored.wait_for(0s) != std::future_status::ready) tick(kWorkerSleepers + 1);
  ASSERT_TRUE(monitored.get());
  constexpr std::size_t kSleepers = kWorkerSleepers + 2;

  for (int minute = 1; minute <= minutes; ++minute) {
    // The page: an answer and an activity event a minute.
    auto saved = call("save_answer", {{"attemptId", attempt},
                                      {"questionId", minute % 2 ? "q_mid_1" : "q_mid_2"},
                                      {"answerText", "answer at minute " + std::to_string(minute)}});
    ASSERT_TRUE(saved.ok) << saved.text;
    ASSERT_TRUE(call("save_activity_event", {{"attemptId", attempt},
                                             {"eventType", "window_blur"},
                                             {"metadata", R"({"minute":)" + std::to_string(minute) + "}"}})
                    .ok);
    for (int second = 0; second < 60; ++second) tick(kSleepers);
    // The recording keeps pace with the exam's clock: two chunks a minute.
    ASSERT_TRUE(testing::eventually(
        [&] { return count("SELECT count(*) FROM video_chunks WHERE chunk_type = 'screen'") >= 2 * minute - 1; }, 60s))
        << "the recording fell behind at minute " << minute;
    // The in-process service logs every request (the network monitor's probes among them); that log is
    // the test's, not the client's, and is let go so that it does not count as the client's memory.
    service.clear_requests();
    if (minute % sample_every == 0) samples.push_back(sample(minute));
  }

  // The end of the exam: the display's pictures run out and the recording ends with its last chunk stored,
  // every chunk from the first one on. The fake display sends its pictures faster than a screen does, and
  // on a busy machine the recorder drops those its encoder has no room for, as it would a real screen's:
  // the pictures of one chunk may be missing, no more.
  ASSERT_TRUE(testing::eventually([&] { return recording_ended.load(); }, 60s))
      << "the recording did not end when the display's pictures ran out";
  const std::int64_t chunks = count("SELECT count(*) FROM video_chunks WHERE chunk_type = 'screen'");
  EXPECT_GE(chunks, 2 * minutes - 1) << "the recording lost more than one chunk's pictures";
  EXPECT_EQ(count("SELECT count(DISTINCT chunk_index) FROM video_chunks WHERE chunk_type = 'screen' "
                  "AND chunk_index BETWEEN 0 AND " +
                  std::to_string(chunks - 1)),
            chunks)
      << "the stored chunks are not numbered 0 to " << chunks - 1;
  stop_recording = true;
  recording.join();
  const std::int64_t snapshots = count("SELECT count(*) FROM environment_snapshots");
  auto stopped = call("stop_environment_monitoring", {{"attemptId", attempt}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  auto submitted = call("submit_assessment", {{"attemptId", attempt}, {"assessmentId", testing::kAssessment}});
  ASSERT_TRUE(submitted.ok) << submitted.text;
  network::SUBMIT_IN_PROGRESS = false;
  bool delivered = false;
  for (int second = 0; second < 30 * 60 && !delivered; ++second) {
    tick(kWorkerSleepers);
    delivered = second % 30 == 0 && count("SELECT count(*) FROM sync_queue") == 0 &&
                count("SELECT count(*) FROM video_chunks WHERE uploaded = 0") == 0;
  }
  samples.push_back(sample(minutes + 30));
  EXPECT_TRUE(delivered) << "still waiting: " << count("SELECT count(*) FROM sync_queue") << " queue items, "
                         << count("SELECT count(*) FROM video_chunks WHERE uploaded = 0") << " chunks";

  // Everything the exam made arrived, once.
  const Json state = service.state();
  std::size_t submissions = 0;
  for (const auto& submission : state["submissions"]) submissions += submission["attempt_id"] == attempt;
  EXPECT_EQ(submissions, 1u);
  std::size_t stored = 0;
  for (const auto& chunk : state["chunks"]) stored += chunk["session_id"] == attempt && chunk["type"] == "screen";
  EXPECT_EQ(static_cast<std::int64_t>(stored), chunks) << "one copy of every chunk";
  EXPECT_GT(snapshots, minutes / 5) << "the environment was watched the whole exam";

  // Bounded: nothing grows past the warm-up by more than a fixed amount, whatever the exam's length.
  const Sample* warm = nullptr;
  for (const auto& s : samples)
    if (!warm && s.minute >= warm_up) warm = &s;
  ASSERT_NE(warm, nullptr);
  constexpr std::int64_t kMemoryBoundKib = 48 * 1024;
  constexpr std::int64_t kDescriptorBound = 4;
  // The connection pools open and close connections as the uploads come and go.
  constexpr std::int64_t kSocketBound = 24;
  constexpr std::int64_t kThreadBound = 2;
  for (const auto& s : samples) {
    if (s.minute < warm->minute) continue;
    SCOPED_TRACE("minute " + std::to_string(s.minute));
    EXPECT_LE(s.rss_kib - warm->rss_kib, kMemoryBoundKib);
    EXPECT_LE(s.pss_kib - warm->pss_kib, kMemoryBoundKib);
    EXPECT_LE(s.fds - warm->fds, kDescriptorBound);
    EXPECT_LE(s.sockets - warm->sockets, kSocketBound);
    EXPECT_LE(s.threads - warm->threads, kThreadBound);
  }
}

}  // namespace
}  // namespace ovaro
