#pragma once
// A refresh's reads, a few at a time and within a deadline. Readers of their own take the reads in order;
// meanwhile the calling thread waits for them, and does what a WhileReading asks of it (a change notice
// answered, say). At the deadline the reads in flight are stopped and those not begun stay undone; a stop
// ends them all. Every reader is finished when run_reads returns.
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/pause.h"
#include "base/result.h"

namespace ovaro::prefetch {

// How many reads are in flight at once, and so how many replies a refresh holds at once. Three lets a real
// student's refresh fit its time on a slow service (prefetch/course_data.h) while the replies held, each
// up to the prefetch's bound on a reply's values, stay few and the service is not pressed.
inline constexpr std::size_t kReadsAtOnce = 3;

struct Read {
  std::string key;                             // the data-cache entry it fills: names it across passes
  std::function<Status(std::stop_token)> run;  // requests end early when the token is requested
};

// What the calling thread does while the reads go on.
class WhileReading {
 public:
  virtual ~WhileReading() = default;
  // Notified when there is something to do. The readers notify it too as they end, so a wake may find
  // nothing.
  virtual base::WakeSignal& wake() = 0;
  // Does what there is to do now; answers when it wants to be asked again without a wake (none: only on a
  // wake). Asked as the reads begin, on every wake and at the time it answered.
  virtual std::optional<base::SteadyTime> attend() = 0;
};

// When and under what the reads run.
struct ReadTime {
  base::Clock& clock;
  base::SteadyTime deadline;
  std::stop_token stop;  // the refresh's: the worker stops or the session ended
  WhileReading* while_reading = nullptr;
};

// The result of each read, in the order of `reads`; none for a read that the deadline left undone (not
// begun, or stopped in flight). After a stop the results tell nothing.
using ReadResults = std::vector<std::optional<Status>>;
ReadResults run_reads(std::span<const Read> reads, const ReadTime& time);

// `reads` with those whose keys are in `first` moved ahead, each part in its own order: what a pass's
// deadline left undone is read first by the next pass, so a slow service does not leave the same tail
// unread every time.
std::vector<Read> undone_first(std::vector<Read> reads, const std::vector<std::string>& first);

// The keys of the reads left undone.
std::vector<std::string> undone_keys(std::span<const Read> reads, const ReadResults& results);

}  // namespace ovaro::prefetch
