#pragma once
// The rich-text asset command's bound on what it holds: one asset fetched and written at a time. Each is up to 16 MiB
// as it arrives and a third more as the page's answer, and a page may ask for forty at once; without a bound every one
// of them would be in memory together. A call past the bound waits for a place (each fetch ends within its own time
// limit); its request is not sent before then.
#include <cstddef>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/services.h"

namespace ovaro::network {

class AssetGate {
 public:
  // Each answer leaves the core through the window's main thread and the web view as several copies of
  // its text: a second one beside it gains little time and doubles the peak.
  static constexpr std::ptrdiff_t kAtOnce = 1;

  explicit AssetGate(std::ptrdiff_t at_once = kAtOnce) : places_(at_once) {}

  // The asset's answer as JSON text (written_json), or fetch_rich_text_asset's error. The reply's bytes
  // are let go before this returns: only the answer leaves.
  Result<std::string> fetch_written(sync::Services& services, std::string_view key);

 private:
  std::counting_semaphore<> places_;
};

}  // namespace ovaro::network
