#pragma once
// Strict JSON reading and compact writing.
//
// Readers convert one JSON value into a C++ type and never coerce: an integer is a JSON integer in range
// (5.0 is not an integer), a boolean is true or false (never 0 or 1), text is a JSON string. Their error
// texts follow the forms the pages know: "invalid type: <found>, expected <wanted>",
// "invalid value: integer `<n>`, expected <wanted>", "unknown variant `<s>`, expected one of ...".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::base::json {

using Json = nlohmann::json;             // objects keep their keys in ascending byte order
using Ordered = nlohmann::ordered_json;  // objects keep the order in which keys were added

// The deepest nesting of arrays and objects read from outside: the writer and the copies of a tree recurse
// once per level, so a deeper text would run the thread out of stack.
inline constexpr std::size_t kMaxDepth = 256;

// Whether `text` nests arrays and objects at most kMaxDepth levels deep; brackets inside strings do not
// count. One pass that builds nothing, so it is safe on any text; it does not check the rest of the
// syntax. Fails with "JSON nested deeper than 256 levels".
Status check_depth(std::string_view text);

// Whether `text` holds at most `max_values` values, counting every element and member value at any depth
// and the outermost value (object keys are not values of their own), and nests them at most kMaxDepth
// levels; brackets and commas inside strings do not count. Like check_depth, one pass that builds nothing,
// exact for valid JSON. A parsed value costs tens of bytes however few bytes its text took ("[0,0,...]"
// is two bytes a value), so a byte limit alone does not bound the memory of a parse.
// Fails with "JSON nested deeper than 256 levels" or "JSON holds more than <max_values> values".
Status check_size(std::string_view text, std::size_t max_values);

// The most values one JSON text received from outside the program may hold: a reply of the service, an
// event-stream frame, a message of another program. A parsed value costs 50 to 100 bytes, so this keeps
// one parsed text to some tens of MB, whatever its bytes. The largest list of a real student (a few
// hundred grades, materials or assessments of a few dozen members each, the questions of an assessment
// sealed in one text) holds some tens of thousands of values; a text past the bound is a hostile one.
inline constexpr std::size_t kMaxReceivedValues = 250'000;

// Exactly one JSON value, nested at most kMaxDepth levels; only white space may follow it.
Result<Json> parse(std::string_view text);
// The same, refused by check_size before anything is built when it holds more than `max_values` values.
Result<Json> parse(std::string_view text, std::size_t max_values);
// A text received from outside the program: parse(text, kMaxReceivedValues).
Result<Json> parse_received(std::string_view text);
// nlohmann's parser takes a NUL byte for the end of the text, so a value followed by a NUL and anything
// at all would read as that value. No JSON text holds a NUL byte (strings escape it), so a reader that
// parsed `text` with nlohmann refuses it here: "trailing characters at offset <n>".
Status check_no_nul(std::string_view text);
// Exactly one JSON array; any other value fails with "invalid type: <found>, expected a sequence".
Result<Json> parse_array(std::string_view text);

// How a value is named in a type error: null, boolean `true`, integer `5`, floating point `5.0`,
// string "abc", sequence, map.
std::string describe(const Json& value);

Result<std::string> read_text(const Json& value);
Result<std::int64_t> read_i64(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
// A position counted from 0 (a chunk's index): an i64 that is not negative.
Result<std::int64_t> read_index(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<double> read_f64(const Json& value);
Result<bool> read_bool(const Json& value);
// One of `variants`, compared byte for byte.
Result<std::string> read_variant(const Json& value, std::initializer_list<std::string_view> variants);

// Lenient lookups in stored or received documents, where a missing or mistyped value means "use the
// default". The member `key` of an object; none when `value` is not an object or has no such key.
const Json* member(const Json& value, std::string_view key);
// The member `first`, or `second` only when `first` is absent: a present `first` holding null or the
// wrong type is still the one taken.
const Json* member_or(const Json& value, std::string_view first, std::string_view second);
// The text of a JSON string, the value of a JSON integer within signed 64 bits (5.0 and 2^63 are not);
// none for anything else, a missing value included.
std::optional<std::string> text_of(const Json* value);
std::optional<std::int64_t> i64_of(const Json* value);

// Compact text (no spaces, no trailing newline). Invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);
std::string dump(const Ordered& value);

}  // namespace ovaro::base::json

// An absent optional is written as null, a present one as its value: every record writer writes its
// optional members this one way (`out["closeDate"] = record.close_date;`). Only writing is given: readers
// take their optionals through the strict readers above.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& json, const std::optional<T>& value) {
    if (value)
      json = *value;
    else
      json = nullptr;
  }
};
}  // namespace nlohmann
