// Release signatures: key and signature files from outside are refused or read without fault, and a
// signature read from outside never passes for content under the release key it was not made with;
// a signature this build makes over any content reads back and verifies that content and no other.
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "check.h"
#include "updater/minisign.h"
#include "updater/signer.h"

namespace minisign = ovaro::updater::minisign;
namespace signer = ovaro::updater::signer;

namespace {

const signer::SecretKey& release_key() {
  static const signer::SecretKey key = [] {
    auto made = signer::generate();
    FUZZ_CHECK(made.has_value());
    return *made;
  }();
  return key;
}

const minisign::PublicKey& release_public_key() {
  static const minisign::PublicKey key = [] {
    auto parsed = minisign::parse_public_key(ovaro::base::base64_encode(signer::public_key_file(release_key())));
    FUZZ_CHECK(parsed.has_value());
    return *parsed;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = FUZZ_TEXT(data, size);
  if (auto key = minisign::parse_public_key(input)) (void)minisign::key_id_text(key->key_id);
  if (auto signature = minisign::parse_signature(input))
    FUZZ_CHECK(!minisign::verify(release_public_key(), *signature, input).has_value());

  // Prehashed or not and the trusted comment come from the input too.
  const bool prehashed = size > 0 && (data[0] & 1) != 0;
  // A comment is one line: the release tool never writes a line break into it.
  std::string comment = "timestamp:1 file:" + std::string(input.substr(0, 16));
  std::erase_if(comment, [](char c) { return c == '\n' || c == '\r'; });
  auto file = signer::sign(release_key(), input, {.prehashed = prehashed, .trusted_comment = comment});
  FUZZ_CHECK(file.has_value());
  auto made = minisign::parse_signature(ovaro::base::base64_encode(*file));
  FUZZ_CHECK(made.has_value());
  FUZZ_CHECK(minisign::verify(release_public_key(), *made, input).has_value());
  FUZZ_CHECK(!minisign::verify(release_public_key(), *made, std::string(input) + "x").has_value());
  return 0;
}
