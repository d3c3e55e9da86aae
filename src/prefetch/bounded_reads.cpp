#include "prefetch/bounded_reads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "base/either_stop.h"

namespace ovaro::prefetch {
namespace {

// The readers' shared state, alive until every reader is joined.
struct Readers {
  Readers(std::span<const Read> reads, const ReadTime& time, base::WakeSignal& wake)
      : reads(reads), time(time), wake(wake) {}

  std::span<const Read> reads;
  const ReadTime& time;
  base::WakeSignal& wake;
  std::stop_source cut;  // requested at the deadline
  base::EitherStop stop{time.stop, cut.get_token()};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{0};
  ReadResults results = ReadResults(reads.size());

  // One reader: the next read not taken, until none is left, the deadline passes or the refresh stops.
  void read_on() {
    while (!stop.token().stop_requested() && time.clock.now() < time.deadline) {
      const auto index = next.fetch_add(1);
      if (index >= reads.size()) break;
      auto done = reads[index].run(stop.token());
      // A read that failed as the deadline came was stopped by it: undone, not failed.
      if (done || !cut.stop_requested()) results[index] = std::move(done);
    }
    running.fetch_sub(1);
    wake.notify();
  }
};

}  // namespace

ReadResults run_reads(std::span<const Read> reads, const ReadTime& time) {
  base::WakeSignal own_wake;
  Readers readers{reads, time, time.while_reading ? time.while_reading->wake() : own_wake};
  const auto count = std::min(kReadsAtOnce, reads.size());
  readers.running = count;
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&readers] { readers.read_on(); });
    // Asked as the reads begin too: a pass's reads run in more than one call, and what it waits for (a
    // notice kept for its spacing) goes on from the call before.
    std::optional<base::SteadyTime> asked_at;
    if (time.while_reading) asked_at = time.while_reading->attend();
    while (readers.running.load() > 0) {
      const auto wait_until = asked_at ? std::min(*asked_at, time.deadline) : time.deadline;
      auto end = base::pause_for(time.clock, wait_until - time.clock.now(), &readers.wake, time.stop);
      if (end == base::PauseEnd::Stopped) break;  // the readers stop on the same token
      if (time.clock.now() >= time.deadline) {
        readers.cut.request_stop();
        break;
      }
      if (time.while_reading && (end == base::PauseEnd::Woken || (asked_at && time.clock.now() >= *asked_at)))
        asked_at = time.while_reading->attend();
    }
  }  // the readers are joined here, before anything they wrote is read
  return std::move(readers.results);
}

std::vector<Read> undone_first(std::vector<Read> reads, const std::vector<std::string>& first) {
  if (first.empty()) return reads;
  const std::unordered_set<std::string> undone(first.begin(), first.end());
  std::stable_partition(reads.begin(), reads.end(), [&](const Read& read) { return undone.contains(read.key); });
  return reads;
}

std::vector<std::string> undone_keys(std::span<const Read> reads, const ReadResults& results) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < reads.size() && i < results.size(); ++i)
    if (!results[i]) keys.push_back(reads[i].key);
  return keys;
}

}  // namespace ovaro::prefetch
