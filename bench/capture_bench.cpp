// The screen recording's own cost at two frames a second of a 1440 x 900 screen recorded at
// 1152 x 720, against a private Xvfb: the whole recording (capture, pointer, scaling into I420,
// encoding, chunk files, database) with and without the pointer, the recording in turn with its floor
// (ffmpeg's grab of the same screen), and its stages one by one.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/bgra_scale.h"
#include "platform/linux/x11_cursor.h"
#include "video/encoder.h"
#include "video/i420.h"
#include "x11_recording.h"

namespace {

using namespace ovaro::bench;

// The recording loop on the X11 capture, 10 seconds once it runs; the time reported is the CPU time
// per second of recording (manual time, in milliseconds: 12 ms is 1.2 % of one core).
void BM_RecordingCpuAt2Fps1440x900To1152x720(benchmark::State& state) {
  ProgramRecording recording(state.range(0) != 0);
  if (!recording.db()) return state.SkipWithError(recording.db().error().c_str());
  double share = 0;
  for (auto _ : state) {
    share = recording.share();
    state.SetIterationTime(share);
  }
  state.counters["cpu_share_percent"] = share * 100;
}
BENCHMARK(BM_RecordingCpuAt2Fps1440x900To1152x720)
    ->ArgName("pointer")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// CPU seconds a child process has used so far (its threads included), from /proc.
double child_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU share of ffmpeg grabbing the same screen with the pointer, scaled to the same size and encoded by
// libx264 at its fastest preset in one thread, as the recording's encoder runs (its own choice, a thread
// per core, triples its cost at two frames a second); -1 when it recorded nothing.
double ffmpeg_share(const std::string& display, const std::filesystem::path& output) {
  const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
  const std::string scale = "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight);
  pid_t pid = -1;
  double share = recording_share(
      [&] {
        pid = ::fork();
        if (pid != 0) return;
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "1",
                 "-framerate", "2", "-video_size", size.c_str(), "-i", display.c_str(), "-vf", scale.c_str(), "-c:v",
                 "libx264", "-preset", "ultrafast", "-threads", "1", "-b:v", "500k", "-pix_fmt", "yuv420p",
                 output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      },
      [&] {
        if (pid > 0) ::kill(pid, SIGINT);  // ffmpeg finishes its file on an interrupt (and ends with status 255)
      },
      [&] { return pid > 0 ? child_cpu_seconds(pid) : 0.0; });
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  std::error_code no_file;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127 || std::filesystem::file_size(output, no_file) == 0 || no_file)
    return -1;
  return share;
}

// The recording with the pointer beside its floor, ffmpeg's grab of the same screen, in turn in each
// repetition so that both see the same machine: the time reported is the recording's, as above; the
// counters give both shares and their ratio.
void BM_RecordingBesideFfmpegFloor(benchmark::State& state) {
  ProgramRecording recording(true);
  if (!recording.db()) return state.SkipWithError(recording.db().error().c_str());
  ScratchDir dir;
  double share = 0, floor = 0;
  for (auto _ : state) {
    share = recording.share();
    floor = ffmpeg_share(recording.display(), dir / "floor.mp4");
    if (floor < 0) return state.SkipWithError("ffmpeg recorded nothing (is it installed, with libx264?)");
    state.SetIterationTime(share);
  }
  state.counters["cpu_share_percent"] = share * 100;
  state.counters["floor_cpu_share_percent"] = floor * 100;
  state.counters["ratio"] = floor > 0 ? share / floor : 0;
}
BENCHMARK(BM_RecordingBesideFfmpegFloor)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The stages of one frame.
void BM_StageScaleIntoI420(benchmark::State& state) {
  auto picture = screen_picture(1);
  std::vector<std::uint8_t> yuv(ovaro::video::i420_size(kWidth, kHeight));
  ovaro::video::BgraToI420 converter;
  for (auto _ : state) {
    converter.convert(picture.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4, yuv.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(yuv.data());
  }
}
BENCHMARK(BM_StageScaleIntoI420)->Unit(benchmark::kMillisecond);

// What the same stage took before: the box filter to 4-byte pixels, the copy into red-first order
// in a fresh frame, and the conversion.
void BM_StageBeforeBoxFilterCopyAndConversion(benchmark::State& state) {
  auto picture = screen_picture(1);
  std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> yuv(ovaro::video::i420_size(kWidth, kHeight));
  for (auto _ : state) {
    ovaro::platform::linux_::scale_to_bgra(picture.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4, bgra.data(),
                                           kWidth, kHeight);
    std::vector<std::uint8_t> rgba(bgra.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4)
      rgba[i] = bgra[i + 2], rgba[i + 1] = bgra[i + 1], rgba[i + 2] = bgra[i], rgba[i + 3] = bgra[i + 3];
    ovaro::video::rgba_to_i420(rgba.data(), kWidth, kHeight, yuv.data());
    benchmark::DoNotOptimize(yuv.data());
  }
}
BENCHMARK(BM_StageBeforeBoxFilterCopyAndConversion)->Unit(benchmark::kMillisecond);

void BM_StageDrawPointer(benchmark::State& state) {
  auto picture = screen_picture(1);
  ovaro::platform::linux_::CursorImage cursor{700, 400, 24, 24, std::vector<std::uint32_t>(24 * 24, 0x80402010)};
  for (auto _ : state) {
    ovaro::platform::linux_::draw_cursor(cursor, picture.data(), kScreenWidth * 4, 0, 0, kScreenWidth, kScreenHeight);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_StageDrawPointer)->Unit(benchmark::kMicrosecond);

void BM_StageEncodeI420(benchmark::State& state) {
  ScratchDir dir;
  auto encoder = ovaro::video::encoder::VideoEncoder::create(kWidth, kHeight, 500000, dir.path(), 2.0f, 30.0f);
  if (!encoder) return state.SkipWithError(encoder.error().c_str());
  std::vector<std::vector<std::uint8_t>> frames;
  ovaro::video::BgraToI420 converter;
  for (std::uint64_t i = 0; i < kCycle; ++i) {
    auto picture = screen_picture(i);
    frames.emplace_back(ovaro::video::i420_size(kWidth, kHeight));
    converter.convert(picture.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4, frames.back().data(), kWidth,
                      kHeight);
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto pushed = encoder->push_i420(frames[n++ % frames.size()]);
    if (!pushed) return state.SkipWithError(pushed.error().c_str());
  }
}
BENCHMARK(BM_StageEncodeI420)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
