// The release feed and its versions: any body is refused or read into a release with a version that
// reads as one, and the order of versions is a total order (reflexive, antisymmetric, transitive).
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "updater/feed.h"

namespace feed = ovaro::updater::feed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto release = feed::parse(FUZZ_TEXT(data, size))) {
    ovaro::fuzz::check_read_whole(FUZZ_TEXT(data, size));
    FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
    FUZZ_CHECK(feed::parse_version(release->version).has_value());
    (void)feed::is_https(release->url);
  }

  FuzzedDataProvider input(data, size);
  std::vector<feed::Version> versions;
  for (int i = 0; i < 3 && input.remaining_bytes() > 0; ++i)
    if (auto v = feed::parse_version(input.ConsumeRandomLengthString(64))) versions.push_back(std::move(*v));
  for (const auto& a : versions) {
    FUZZ_CHECK(a == a);
    for (const auto& b : versions) {
      FUZZ_CHECK((a <=> b) == (0 <=> (b <=> a)));
      for (const auto& c : versions)
        if (a <= b && b <= c) FUZZ_CHECK(a <= c);
    }
  }
  return 0;
}
