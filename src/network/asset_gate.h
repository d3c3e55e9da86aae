#pragma once
// The rich-text asset command's bound on what it holds: one asset fetched at a time. Each is up to 16 MiB as it
// arrives, and a page may ask for forty at once; without a bound every one of them would be in memory together. A
// call past the bound waits for a place (each fetch ends within its own time limit); its request is not sent before
// then.
#include <cstddef>
#include <semaphore>
#include <string>
#include <string_view>

#include "base/result.h"
#include "network/rich_text.h"
#include "service/services.h"

namespace ovaro::network {

class AssetGate {
 public:
  // A fetch waits on the service, not on the processor: a second one beside it gains little time and
  // doubles the peak.
  static constexpr std::ptrdiff_t kAtOnce = 1;

  explicit AssetGate(std::ptrdiff_t at_once = kAtOnce) : places_(at_once) {}

  // The asset as it came, or fetch_rich_text_asset's error; the page takes its bytes as they are.
  Result<RichTextAsset> fetch(service::Services& services, std::string_view key);

  // The asset's answer as JSON text (written_json), or fetch_rich_text_asset's error, the place held while
  // it is written. The reply's bytes are let go before this returns: only the answer leaves.
  Result<std::string> fetch_written(service::Services& services, std::string_view key);

 private:
  // A place held for the life of the value.
  class Place {
   public:
    explicit Place(std::counting_semaphore<>& places) : places_(places) { places_.acquire(); }
    ~Place() { places_.release(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    std::counting_semaphore<>& places_;
  };

  std::counting_semaphore<> places_;
};

}  // namespace ovaro::network
