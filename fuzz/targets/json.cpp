// The strict JSON reader: any text is either refused or read as one value that writes back to a text
// reading as the same value; the depth limit holds and refuses nothing shallower; the typed readers
// agree with one another and never throw.
#include <algorithm>
#include <cstdint>

#include "base/json.h"
#include "check.h"

namespace json = ovaro::base::json;

namespace {

void read_scalars(const json::Json& value) {
  (void)json::describe(value);
  (void)json::read_text(value);
  (void)json::read_f64(value);
  (void)json::read_bool(value);
  (void)json::read_variant(value, {"low", "average", "good", "high"});
  // An integer read in one width is the same number in every width it fits.
  auto i = json::read_i64(value);
  auto u = json::read_u64(value);
  auto u32 = json::read_u32(value);
  if (i && u) FUZZ_CHECK(*i >= 0 && static_cast<std::uint64_t>(*i) == *u);
  if (u32) FUZZ_CHECK(u && *u == *u32);
  if (i)
    FUZZ_CHECK(json::i64_of(&value) == *i);
  else
    FUZZ_CHECK(!json::i64_of(&value));
}

// Nesting depth of arrays and objects, counted no further than `cap`.
std::size_t depth_of(const json::Json& value, std::size_t cap) {
  if (!value.is_structured() || cap == 0) return 0;
  std::size_t deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element, cap - 1));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = FUZZ_TEXT(data, size);
  // The depth check refuses exactly the documents nested deeper than the limit: never a shallower
  // document, whatever its strings and escapes hold. (nlohmann's own acceptance stops at a NUL byte.)
  if (!json::check_depth(text) && json::check_no_nul(text) && json::Json::accept(text.begin(), text.end()))
    FUZZ_CHECK(depth_of(json::Json::parse(text.begin(), text.end()), json::kMaxDepth + 1) > json::kMaxDepth);
  auto parsed = json::parse(text);
  (void)json::parse_array(text);
  if (!parsed) return 0;
  FUZZ_CHECK(depth_of(*parsed, json::kMaxDepth + 1) <= json::kMaxDepth);
  ovaro::fuzz::check_read_whole(text);

  read_scalars(*parsed);
  if (parsed->is_structured())
    for (const auto& [key, element] : parsed->items()) {
      read_scalars(element);
      (void)json::member(*parsed, key);
      (void)json::text_of(json::member_or(*parsed, key, "id"));
    }

  const std::string written = json::dump(*parsed);
  auto again = json::parse(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *parsed);
  FUZZ_CHECK(json::dump(*again) == written);
  return 0;
}
