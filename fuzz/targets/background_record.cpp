// The background record ("background.json"): any text reads as a record (the default when it is not a
// strict one), and a record writes to a text that reads back to it.
#include <cstdint>

#include "background/status.h"
#include "check.h"

namespace status = ovaro::background::status;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = status::parse_stored(FUZZ_TEXT(data, size));
  FUZZ_CHECK(status::parse_stored(status::stored_text(record)) == record);
  return 0;
}
