// The event stream: however the bytes are cut into chunks, the frames come out the same as from one
// whole read, each well-formed UTF-8; every frame reads to a hint or to none without fault.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "check.h"
#include "sse/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto stream = FUZZ_TEXT(data, size);
  ovaro::sse::FrameCutter whole;
  const auto expected = whole.feed(stream);

  // The cut points come from the input's own bytes, so the fuzzer steers them as well.
  FuzzedDataProvider cuts(data, size);
  ovaro::sse::FrameCutter pieces;
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t length = cuts.ConsumeIntegralInRange<std::size_t>(1, 16);
    length = std::min(length, stream.size() - at);
    for (auto& frame : pieces.feed(stream.substr(at, length))) frames.push_back(std::move(frame));
    at += length;
  }
  FUZZ_CHECK(frames == expected);
  FUZZ_CHECK(pieces.buffered() == whole.buffered());

  for (const auto& frame : frames) {
    FUZZ_CHECK(ovaro::base::check_utf8(frame).has_value());
    (void)ovaro::sse::parse_frame(frame);
  }
  (void)ovaro::sse::parse_frame(stream);
  return 0;
}
