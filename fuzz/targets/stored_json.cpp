// Stored JSON documents passed on as stored: the fast paths agree with the compact writer. A text the
// validating pass vouches for is exactly the writer's text of its value; a document appended is the
// writer's text of the parsed value (and nothing is appended for a text that is not JSON); a text written
// as a JSON string is the writer's string.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "check.h"
#include "db/json_text.h"

namespace json = ovaro::base::json;
namespace json_text = ovaro::db::json_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = FUZZ_TEXT(data, size);
  auto parsed = json::parse(text);

  if (json_text::is_written_form(text)) {
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(json::dump(*parsed) == text);
  }

  std::string out = "[";
  if (json_text::append_document(out, text)) {
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(out == "[" + json::dump(*parsed));
  } else {
    FUZZ_CHECK(out == "[");
    FUZZ_CHECK(!parsed.has_value());
  }

  FUZZ_CHECK(json_text::as_json_string(text) == json::dump(json::Json(std::string(text))));
  return 0;
}
