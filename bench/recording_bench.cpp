// Screen recording at 1280x720 from synthetic desktop pictures: the colour conversion and the encoding
// of one frame, and the CPU the whole recording takes at two frames a second; and the camera's recorded
// pieces stored through the core.
#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/core.h"
#include "base/base64.h"
#include "db/handle.h"
#include "platform/bridge_protocol.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "platform/fake/screen.h"
#include "screencapture/loop.h"
#include "video/encoder.h"
#include "video/i420.h"

namespace {

using ovaro::bench::process_cpu_seconds;
using ovaro::bench::ScratchDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

std::vector<std::vector<std::uint8_t>> pictures(std::size_t count) {
  std::vector<std::vector<std::uint8_t>> all;
  for (std::size_t i = 0; i < count; ++i) all.push_back(ovaro::platform::fake::desktop_picture(kWidth, kHeight, i));
  return all;
}

void BM_ColourConversion1280x720(benchmark::State& state) {
  auto rgba = ovaro::platform::fake::desktop_picture(kWidth, kHeight, 1);
  std::vector<std::uint8_t> yuv(ovaro::video::i420_size(kWidth, kHeight));
  for (auto _ : state) {
    ovaro::video::rgba_to_i420(rgba.data(), kWidth, kHeight, yuv.data());
    benchmark::DoNotOptimize(yuv.data());
  }
}
BENCHMARK(BM_ColourConversion1280x720)->Unit(benchmark::kMillisecond);

// One frame through push_frame: conversion, H.264 encoding, and the sample written to its chunk file
// (a chunk is finished every 60 frames, as in a recording).
void BM_EncodeFrame1280x720(benchmark::State& state) {
  ScratchDir dir;
  auto encoder = ovaro::video::encoder::VideoEncoder::create(kWidth, kHeight, 500000, dir.path(), 2.0f, 30.0f);
  if (!encoder) return state.SkipWithError(encoder.error().c_str());
  auto frames = pictures(16);
  std::size_t n = 0;
  for (auto _ : state) {
    auto pushed = encoder->push_frame(frames[n++ % frames.size()]);
    if (!pushed) return state.SkipWithError(pushed.error().c_str());
  }
}
BENCHMARK(BM_EncodeFrame1280x720)->Unit(benchmark::kMillisecond);

// The recording loop with its capture stream, frame queue, encoder, chunk files and database, fed two
// synthetic pictures a second. Measured once the loop runs (its start, with the encoder's set-up, happens
// once per recording) for 10 seconds and its end, which finishes a chunk as the recording does every 30
// seconds. The reported time is the CPU time per second of recording (manual time, in milliseconds):
// 30 ms per second is 3 % of one core.
void BM_RecordingCpuPerSecondAt2Fps(benchmark::State& state) {
  ScratchDir dir;
  ovaro::db::Key key{};
  key[0] = 1;
  auto db = ovaro::db::DbState::init(dir.path(), key);
  if (!db) return state.SkipWithError(db.error().c_str());
  ovaro::platform::fake::FakeScreenCapture::Options options;
  options.displays = {{0, kWidth, kHeight}};
  options.frame_interval = 500ms;
  options.picture_cycle = 16;
  options.row_padding = 0;
  auto screen = std::make_shared<ovaro::platform::fake::FakeScreenCapture>(options);
  ovaro::screencapture::loop::Recorder recorder{*db, screen};
  {
    // The double makes its pictures in its first cycle: that is not the recorder's work.
    std::atomic<bool> stop{false};
    std::thread warm(
        [&] { (void)ovaro::screencapture::loop::run_recording_loop(recorder, "warm", std::nullopt, stop); });
    while (screen->pictures_delivered() < 16) std::this_thread::sleep_for(10ms);
    stop = true;
    warm.join();
  }
  double share = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    auto before = screen->pictures_delivered();
    std::thread loop([&] { (void)ovaro::screencapture::loop::run_recording_loop(recorder, "A", std::nullopt, stop); });
    while (screen->pictures_delivered() < before + 2) std::this_thread::sleep_for(5ms);
    auto wall_start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds();
    std::this_thread::sleep_for(10s);
    stop = true;
    loop.join();
    double cpu = process_cpu_seconds() - cpu_start;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    share = cpu / wall;
    state.SetIterationTime(share);  // seconds of CPU per second of recording
  }
  state.counters["cpu_share_percent"] = share * 100;
}
BENCHMARK(BM_RecordingCpuPerSecondAt2Fps)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// A recorded camera piece of 480 KB (10 s at 384 kbit/s) stored through the core, from the message the
// page sends to the core's answer: Arg 0 as the bridge carries it (Base64 inside the JSON text of the
// message, read and decoded), Arg 1 posted as bytes. Both write the same file.
void BM_StoreRecordedPiece480KB(benchmark::State& state) {
  const bool posted = state.range(0) == 1;
  ScratchDir dir;
  ovaro::app::Core core(ovaro::platform::fake::facilities());
  ovaro::platform::fake::FakeApp app(dir.path());
  std::string piece(480 * 1000, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 131) ^ (i >> 7));
  const ovaro::base::json::Json args{{"attemptId", "A"}, {"chunkType", "camera"}, {"chunkIndex", 0}};
  auto with_data = args;
  with_data["dataBase64"] = ovaro::base::base64_encode(piece);
  const std::string message =
      ovaro::base::json::dump(ovaro::base::json::Json{{"cmd", "save_chunk_blob"}, {"args", with_data}});
  std::string answer;
  for (auto _ : state) {
    std::promise<ovaro::platform::CommandCall::Outcome> answered;
    auto reply = [&answered](ovaro::platform::CommandCall::Outcome o) { answered.set_value(std::move(o)); };
    ovaro::platform::CommandCall call{"save_chunk_blob", args, reply};
    if (posted) {
      call.posted = piece;
    } else {
      auto request = ovaro::platform::bridge_protocol::parse_request(message);
      if (!request) return state.SkipWithError(request.error().c_str());
      call.body = std::move(request->body);
    }
    core.dispatch(app, call);
    auto outcome = answered.get_future().get();
    if (!outcome.ok) return state.SkipWithError(outcome.text.c_str());
    answer = std::move(outcome.text);
  }
  benchmark::DoNotOptimize(answer);
}
BENCHMARK(BM_StoreRecordedPiece480KB)->ArgName("posted")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
