// Base64 in both alphabets: every byte string encodes to a text that decodes back to it, and a text the
// strict decoders accept is the one canonical text of its bytes (it encodes back to itself).
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "check.h"

namespace {

template <class Encode, class Decode>
void round_trips(std::string_view input, Encode encode, Decode decode) {
  auto decoded = decode(input);
  if (decoded) FUZZ_CHECK(encode(*decoded) == input);
  auto back = decode(encode(input));
  FUZZ_CHECK(back.has_value() && *back == input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = FUZZ_TEXT(data, size);
  round_trips(input, ovaro::base::base64_encode, ovaro::base::base64_decode);
  round_trips(input, ovaro::base::base64url_encode, ovaro::base::base64url_decode);
  return 0;
}
