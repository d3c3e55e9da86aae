// The embedded pages' path lookup: any request path resolves to a key the table holds (the pages' entry
// standing in for unknown paths), decoded names are well-formed UTF-8, and every key gets a MIME type.
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "check.h"
#include "config/asset_lookup.h"
#include "config/asset_table.h"

namespace assets = ovaro::config::assets;

namespace {

// A table shaped like the built one: the entry page, the sub-pages' entries, hashed bundles; ascending keys.
constexpr assets::StoredValue kNoContent[] = {{nullptr, 0, 0}};
constexpr assets::Entry kEntries[] = {
    {"/assets/index-1a2b.js", 0},
    {"/assets/index-9f8e.css", 0},
    {"/assets/pdf.worker-77aa.mjs", 0},
    {"/exam.html", 0},
    {"/favicon.ico", 0},
    {"/fonts/KaTeX_Main-Regular.woff2", 0},
    {"/index.html", 0},
    {"/settings/index.html", 0},
    {"/\xc3\xa9t\xc3\xa9.html", 0},
};
constexpr assets::Descriptor kTable{kEntries, kNoContent, {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = FUZZ_TEXT(data, size);
  auto exists = [](std::string_view key) { return kTable.find(key) != nullptr; };
  auto key = assets::resolve_key(input, exists);
  FUZZ_CHECK(key.has_value());  // "/index.html" is in the table
  FUZZ_CHECK(exists(*key));
  FUZZ_CHECK(ovaro::base::check_utf8(*key).has_value());

  const std::string decoded = assets::percent_decode_lossy(input);
  FUZZ_CHECK(ovaro::base::check_utf8(decoded).has_value());
  FUZZ_CHECK(!assets::mime_type(*key, input).empty());
  FUZZ_CHECK(!assets::mime_type(input, input).empty());
  return 0;
}
