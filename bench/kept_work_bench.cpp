// Keeping a student's unsent recording pieces through a sign-out and bringing them back at the next
// sign-in, beside the floor of the same bytes encrypted once: `openssl enc -aes-256-ctr` of each piece
// to a new file and a `sync` (openssl's start-up, measured on an empty input beside each piece, taken
// off).
//
// One run per repetition, for 300 MiB and 1 GiB of 4 MiB pieces. Figures: the set-aside and the return
// in seconds and as multiples of the floor; the data folder's peak growth over the pieces (sampled at
// every step the sign-out and the return tell of) and its growth after the return; the database and its
// log before the sign-out and after the return, in MiB.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/handle.h"
#include "db/recordings.h"
#include "db/user_scope.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ovaro::bench::ScratchDir;

constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes the files below `root` take on disk.
std::uintmax_t disk_use(const fs::path& root) {
  std::uintmax_t used = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      used += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return used;
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Bytes that do not compress, as a recording's are.
std::string noise(std::mt19937_64& random) {
  std::string bytes(kPieceBytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
  }
  return bytes;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string encrypt_command(const fs::path& from, const fs::path& to) {
  return "openssl enc -aes-256-ctr -K " + std::string(64, '1') + " -iv " + std::string(32, '2') + " -in '" +
         from.string() + "' -out '" + to.string() + "'";
}

// The floor for `pieces`: each encrypted by openssl to a new file, then a sync. Each piece's time is
// taken less that of an openssl run on an empty input just before it: its start-up, measured beside it
// so that the machine's load weighs on both alike.
double openssl_floor(const std::vector<fs::path>& pieces, const fs::path& out) {
  fs::create_directories(out);
  const fs::path empty = out / "empty";
  std::ofstream(empty).flush();
  run("sync");
  double floor = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto start = Clock::now();
    run(encrypt_command(empty, out / "empty.enc"));
    const double start_up = seconds_since(start);
    start = Clock::now();
    run(encrypt_command(pieces[i], out / std::to_string(i)));
    floor += std::max(0.0, seconds_since(start) - start_up);
  }
  const auto start = Clock::now();
  run("sync");
  floor += seconds_since(start);
  fs::remove_all(out);
  return floor;
}

void BM_KeptWork(benchmark::State& state) {
  const auto pieces_count = static_cast<std::size_t>(state.range(0) * (1 << 20) / kPieceBytes);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    ScratchDir scratch;
    const fs::path data = scratch / "data";
    fs::create_directories(data);
    auto db = ovaro::db::DbState::init(data, ovaro::db::Key{});
    if (!db) return state.SkipWithError(db.error().c_str());
    if (!ovaro::db::user_scope::db_switch_user_if_changed(**db, "u1")) return state.SkipWithError("sign-in");
    const fs::path folder = data / "chunks" / "att-b" / "screen";
    fs::create_directories(folder);
    std::vector<fs::path> pieces;
    for (std::size_t i = 0; i < pieces_count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "screen-%06zu.mp4", i);
      pieces.push_back(folder / name);
      std::ofstream(pieces.back(), std::ios::binary) << noise(random);
      auto row = ovaro::db::recordings::insert_video_chunk(**db, "att-b", 1, static_cast<std::int64_t>(i),
                                                           pieces.back().string(),
                                                           static_cast<std::int64_t>(kPieceBytes), "screen", {});
      if (!row) return state.SkipWithError(row.error().c_str());
    }
    run("sync");
    const double floor = openssl_floor(pieces, scratch / "floor");

    const fs::path database = data / ovaro::db::kDatabaseFile;
    const fs::path log = data / (std::string(ovaro::db::kDatabaseFile) + "-wal");
    const std::uintmax_t database_before = size_or_zero(database) + size_or_zero(log);
    const std::uintmax_t before = disk_use(data);
    std::uintmax_t peak = before;
    auto sample = [&](std::string_view) { peak = std::max(peak, disk_use(data)); };
    auto start = Clock::now();
    if (!ovaro::db::user_scope::db_wipe_per_user(**db, {}, sample)) return state.SkipWithError("sign-out");
    const double aside = seconds_since(start);
    start = Clock::now();
    if (!ovaro::db::user_scope::db_switch_user_if_changed(**db, "u1", sample)) return state.SkipWithError("return");
    const double back = seconds_since(start);
    sample("after");
    const std::uintmax_t after = disk_use(data);
    state.SetIterationTime(aside + back);

    const double files = static_cast<double>(pieces_count * kPieceBytes);
    state.counters["aside_s"] = aside;
    state.counters["return_s"] = back;
    state.counters["floor_s"] = floor;
    state.counters["aside_x_floor"] = aside / floor;
    state.counters["return_x_floor"] = back / floor;
    state.counters["files_mib"] = files / kMiB;
    state.counters["peak_growth_mib"] = static_cast<double>(peak - before) / kMiB;
    state.counters["final_growth_mib"] = (static_cast<double>(after) - static_cast<double>(before)) / kMiB;
    state.counters["db_wal_before_mib"] = static_cast<double>(database_before) / kMiB;
    state.counters["db_after_mib"] = static_cast<double>(size_or_zero(database)) / kMiB;
    state.counters["wal_after_mib"] = static_cast<double>(size_or_zero(log)) / kMiB;
  }
}
BENCHMARK(BM_KeptWork)->Arg(300)->Arg(1024)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
