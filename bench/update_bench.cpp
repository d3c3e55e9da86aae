// The update's two heavy steps on a 50 MB release: the signature check (BLAKE2b-512 of the file, then
// Ed25519) and unpacking the archive into a fresh folder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "base/base64.h"
#include "base/file.h"
#include "scratch_dir.h"
#include "updater/minisign.h"
#include "updater/signer.h"
#include "updater/test_archive.h"
#include "updater/unpack.h"

namespace {

using namespace ovaro;
// 50u << 20 is 52,428,800 bytes. Both benchmarks work out their throughput from it, so the sizes
// of the files packed for the unpacking must add up to the same figure.
constexpr std::size_t kReleaseBytes = 50u << 20;

// The same seed gives the same bytes on each run, so runs stay comparable. Only whole 8-byte words
// are filled: a size of 20 would leave its last 4 bytes zero, while the sizes used here are all
// multiples of 8.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto word = random();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

void BM_VerifyRelease50MB(benchmark::State& state) {
  bench::ScratchDir dir;
  auto key = *updater::signer::generate();
  auto content = noise(kReleaseBytes, 1);
  (void)base::write_file(dir / "release.tar.gz", content);
  // Signing and parsing happen before the loop, so the timing covers verify_file alone.
  auto signature = *updater::minisign::parse_signature(base::base64_encode(*updater::signer::sign(key, content)));
  auto public_key = *updater::minisign::parse_public_key(base::base64_encode(updater::signer::public_key_file(key)));
  for (auto _ : state) {
    auto ok = updater::minisign::verify_file(public_key, signature, dir / "release.tar.gz");
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReleaseBytes));
}
BENCHMARK(BM_VerifyRelease50MB)->Unit(benchmark::kMillisecond);

void BM_UnpackRelease50MB(benchmark::State& state) {
  bench::ScratchDir dir;
  // A program, a few libraries and resources: 50 MB of files that do not compress, like binaries.
  std::vector<updater::testing::Entry> entries{{updater::testing::Entry::Dir, "bin", {}, 0755},
                                               {updater::testing::Entry::Dir, "lib", {}, 0755}};
  entries.push_back({updater::testing::Entry::File, "bin/ovaro-student", noise(20u << 20, 2), 0755});
  // Thirty files of 1 MiB and the program's 20 MiB make the 50 MiB of kReleaseBytes. Seeds 3 to 32
  // give each file its own content.
  for (unsigned i = 0; i < 30; ++i)
    entries.push_back({updater::testing::Entry::File, "lib/part" + std::to_string(i), noise(1u << 20, 3 + i), 0644});
  (void)base::write_file(dir / "release.tar.gz", updater::testing::make_tar_gz(entries));
  int round = 0;
  for (auto _ : state) {
    // A new name each round (tree0, tree1, ...) keeps an unpacking from meeting an earlier tree.
    auto into = dir / ("tree" + std::to_string(round++));
    auto ok = updater::unpack(dir / "release.tar.gz", into);
    if (!ok) state.SkipWithError(ok.error().c_str());
    // Removing the tree is kept out of the time, and stops the trees from piling up on the disk.
    state.PauseTiming();
    std::filesystem::remove_all(into);
    state.ResumeTiming();
  }
  // Throughput counts the files' unpacked bytes, not the size of the archive or its tar headers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReleaseBytes));
}
BENCHMARK(BM_UnpackRelease50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
