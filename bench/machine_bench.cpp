// The prohibited-program scan over a /proc-like tree of 1,000 processes, and one pass of the auto-kill
// loop over the same tree and over this machine's /proc, whose cost every two seconds is the loop's
// share of one core (core_percent). Nothing is ever signalled: the passes run on a facility that refuses
// every signal. The tree sits in memory (/dev/shm, when there is one) as /proc does, so that the
// benchmark measures the scan and not the disk's file-system bookkeeping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "integrity/processes.h"
#include "platform/linux/processes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ovaro::bench::ScratchDir;

constexpr int kProcesses = 1000;

// One in fifty runs a prohibited program; the rest carry ordinary names.
void build_tree(const fs::path& root) {
  const char* ordinary[] = {"bash", "systemd", "pipewire", "gnome-shell", "Xorg", "python3", "ssh-agent", "jobs"};
  const char* prohibited[] = {"flameshot", "zoom", "obs", "anydesk", "claude"};
  for (int pid = 1; pid <= kProcesses; ++pid) {
    std::string name = pid % 50 == 0 ? prohibited[(pid / 50) % 5] : ordinary[pid % 8];
    fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir / "stat") << pid << " (" << name << ") S " << (pid > 1 ? 1 : 0)
                                << " 1 1 0 -1 4194560 100 0 0 0 10 5 0 0 20 0 1 0 100 1000000 200 "
                                   "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    fs::create_symlink("/usr/bin/" + name, dir / "exe");
  }
}

class NoSignals : public ovaro::platform::Processes {
 public:
  explicit NoSignals(std::shared_ptr<ovaro::platform::Processes> real) : real_(std::move(real)) {}
  std::vector<ovaro::platform::ProcessInfo> list() override { return real_->list(); }
  bool kill(int) override { return false; }
  std::optional<int> own_pid() override { return std::nullopt; }

 private:
  std::shared_ptr<ovaro::platform::Processes> real_;
};

// A ScratchDir in memory when the machine has /dev/shm.
std::unique_ptr<ScratchDir> memory_dir() {
  const char* previous = std::getenv("TMPDIR");
  std::string kept = previous ? previous : "";
  if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<ScratchDir>();
  if (previous)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  return dir;
}

double core_percent(benchmark::State& state, std::chrono::steady_clock::time_point started) {
  double per_pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                    static_cast<double>(state.iterations());
  return 100.0 * per_pass / std::chrono::duration<double>(ovaro::integrity::processes::kAutoKillInterval).count();
}

void BM_ScanOf1000Processes(benchmark::State& state) {
  auto scratch = memory_dir();
  ScratchDir& dir = *scratch;
  build_tree(dir.path());
  auto processes = ovaro::platform::linux_::make_processes(dir.path());
  std::size_t found = 0;
  for (auto _ : state) found = ovaro::integrity::processes::do_scan_prohibited_processes(*processes).size();
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanOf1000Processes)->Unit(benchmark::kMillisecond);

void BM_AutoKillPassOf1000Processes(benchmark::State& state) {
  auto scratch = memory_dir();
  ScratchDir& dir = *scratch;
  build_tree(dir.path());
  NoSignals processes(ovaro::platform::linux_::make_processes(dir.path()));
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ovaro::integrity::processes::kill_matching_processes(processes, true));
  state.counters["core_percent"] = core_percent(state, started);
}
BENCHMARK(BM_AutoKillPassOf1000Processes)->Unit(benchmark::kMillisecond);

void BM_AutoKillPassOfThisMachine(benchmark::State& state) {
  NoSignals processes(ovaro::platform::linux_::make_processes());
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ovaro::integrity::processes::kill_matching_processes(processes, true));
  state.counters["core_percent"] = core_percent(state, started);
  state.counters["processes"] = static_cast<double>(processes.list().size());
}
BENCHMARK(BM_AutoKillPassOfThisMachine)->Unit(benchmark::kMillisecond);

void BM_ScanOfThisMachine(benchmark::State& state) {
  auto processes = ovaro::platform::linux_::make_processes();
  for (auto _ : state) benchmark::DoNotOptimize(ovaro::integrity::processes::do_scan_prohibited_processes(*processes));
  state.counters["processes"] = static_cast<double>(processes->list().size());
}
BENCHMARK(BM_ScanOfThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
