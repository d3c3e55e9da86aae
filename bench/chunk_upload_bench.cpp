// The CPU cost of uploading one 300 KB screen chunk to the local service: open and read the file, digest
// it, sign its claims and send it as a one-part form over a kept-alive connection. Measured as the CPU
// time of the uploading thread alone (the service runs on threads of its own); the counter cpu_p50_us is
// the median of the single uploads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "base/file.h"
#include "chunk_upload/upload.h"
#include "devservice/service.h"
#include "scratch_dir.h"

namespace {

using namespace ovaro;

double thread_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void BM_UploadOne300KbChunk(benchmark::State& state) {
  bench::ScratchDir scratch;
  devservice::Service service;
  if (!service.start()) return state.SkipWithError("local service did not start");
  auto tokens = service.issue_tokens("usr_student_demo", 3600);
  if (!tokens) return state.SkipWithError("no token");
  auto db = db::DbState::init(scratch.path(), db::Key{});
  if (!db) return state.SkipWithError(db.error().c_str());

  // Compressed video is close to random bytes; an "ftyp" box keeps it a plausible MP4.
  std::string bytes(300 * 1024, '\0');
  std::mt19937 random(7);
  std::ranges::generate(bytes, [&] { return static_cast<char>(random()); });
  bytes.replace(4, 4, "ftyp");
  auto folder = scratch / "chunks" / "att_bench" / "screen";
  std::filesystem::create_directories(folder);
  if (!base::write_file(folder / "screen_000000.mp4", bytes)) return state.SkipWithError("chunk not written");

  auto client = http::Client::build(chunk_upload::kChunkRequestTimeout);
  const std::string base = service.base_url() + "/api/proctoring";
  const http::HeaderMap headers = {{"Authorization", "Bearer " + tokens->at("accessToken").get<std::string>()}};
  const std::optional<chunk_upload::claims::JwtClaims> claims;
  base::SystemClock clock;
  const chunk_upload::UploadContext context{*client, base, headers, claims, **db, clock};
  const db::chunk_uploads::ChunkRow row{"att_bench", "screen", (folder / "screen_000000.mp4").string(), 1, 0};

  std::vector<double> cpu;
  for (auto _ : state) {
    const double before = thread_cpu_us();
    auto sent = chunk_upload::upload_one(context, row, "video");
    cpu.push_back(thread_cpu_us() - before);
    if (!sent) return state.SkipWithError(sent.error().error.c_str());
  }
  std::ranges::sort(cpu);
  state.counters["cpu_p50_us"] = cpu[cpu.size() / 2];
}
BENCHMARK(BM_UploadOne300KbChunk)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
