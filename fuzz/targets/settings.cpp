// The settings files: the ".env" reader keeps the entries before the first malformed line, so a text's
// entries never change when lines are added after it, and every name is a valid variable name; the JSON
// settings record of the data directory ("readiness.json") reads as its default when damaged and
// otherwise saves and loads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/dotenv.h"
#include "base/local_store.h"
#include "check.h"
#include "readiness/readiness.h"
#include "scratch.h"

namespace dotenv = ovaro::app::dotenv;
namespace local_store = ovaro::base::local_store;

namespace {

void check_dotenv(std::string_view text, std::string_view more) {
  const auto entries = dotenv::parse(text);
  for (const auto& [name, value] : entries) {
    FUZZ_CHECK(!name.empty() && name.find_first_of("= \t\r\n#") == std::string::npos);
  }
  const auto longer = dotenv::parse(std::string(text) + "\n" + std::string(more));
  FUZZ_CHECK(longer.size() >= entries.size());
  FUZZ_CHECK(std::equal(entries.begin(), entries.end(), longer.begin()));
}

void check_record(std::string_view bytes) {
  const auto& dir = ovaro::fuzz::scratch_dir();
  local_store::write_file_atomically(dir / "readiness.json", bytes);
  auto versions = local_store::load_from<ovaro::readiness::ReadyVersions>(dir, "readiness.json");
  local_store::save_to(std::optional(dir), "saved.json", versions);
  FUZZ_CHECK(local_store::load_from<ovaro::readiness::ReadyVersions>(dir, "saved.json") == versions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string first = input.ConsumeRandomLengthString();
  const std::string rest = input.ConsumeRemainingBytesAsString();
  check_dotenv(first, rest);
  check_record(FUZZ_TEXT(data, size));
  return 0;
}
