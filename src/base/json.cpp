/*
 * Parses JSON text under limits and reads typed values out of the result, with failures returned
 * as messages. parse first runs check_size over the raw text, so that nesting and value count are
 * bounded before the parser builds anything, and looks for NUL bytes last. The read functions
 * check a value's type and range before converting it, and describe words what they found. text_of
 * and i64_of take the pointers that member returns and give nothing instead of a message.
 */
#include "base/json.h"

#include <limits>

namespace ovaro::base::json {
namespace {

// For a value of the wrong kind, e.g. "invalid type: integer `5`, expected a string".
std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// For an integer that does not fit; other kinds of value belong in invalid_type, since the message
// says integer.
std::unexpected<std::string> out_of_range(const Json& found, std::string_view expected) {
  return fail("invalid value: integer `" + found.dump() + "`, expected " + std::string(expected));
}

}  // namespace

// Counts in one pass without parsing, so malformed text can pass here. Object keys are not
// counted: {"a":[1,2]} holds 4 values, the object, the array and the two numbers.
Status check_size(std::string_view text, std::size_t max_values) {
  std::size_t depth = 0;
  std::size_t values = 1;  // the outermost one
  bool in_string = false;
  bool escaped = false;
  // Right after an opening bracket: the next character that is not white space starts the container's
  // first value, unless it closes the container. Every later value follows a comma.
  bool opened = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    // Must come before the bracket handling: in [[ the second bracket is first counted as a value
    // of the outer array, then opens its own.
    if (opened && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      opened = false;
      if (c != ']' && c != '}') ++values;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
      opened = true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket without an opener never gets here, which keeps the unsigned depth from
      // wrapping around.
      --depth;
    } else if (c == ',') {
      ++values;
    }
    if (values > max_values) return fail("JSON holds more than " + std::to_string(max_values) + " values");
  }
  return {};
}

Status check_depth(std::string_view text) { return check_size(text, std::numeric_limits<std::size_t>::max()); }

// The parser takes a NUL outside a string as the end of its input, so 1, NUL, x would parse as 1.
// This reports the first NUL, here at offset 1.
Status check_no_nul(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail("trailing characters at offset " + std::to_string(nul));
  return {};
}

Result<Json> parse(std::string_view text) { return parse(text, std::numeric_limits<std::size_t>::max()); }

Result<Json> parse(std::string_view text, std::size_t max_values) {
  if (auto bounded = check_size(text, max_values); !bounded) return fail(bounded.error());
  Json value;
  try {
    value = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  // Checked after the parse, so that a NUL inside a string keeps the parser's own error.
  if (auto whole = check_no_nul(text); !whole) return fail(whole.error());
  return value;
}

Result<Json> parse_received(std::string_view text) { return parse(text, kMaxReceivedValues); }

// A parse error passes through unchanged; the type is checked only on a parsed value.
Result<Json> parse_array(std::string_view text) {
  auto value = parse(text);
  if (value && !value->is_array()) return invalid_type(*value, "a sequence");
  return value;
}

// Containers are named without their contents, which keeps messages short. Strings go through dump
// below, so invalid UTF-8 in them cannot throw.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + dump(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both forms
// are handled: -5 takes the first branch and 5 the second.
Result<std::int64_t> read_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return out_of_range(value, "i64");
    return static_cast<std::int64_t>(n);
  }
  return invalid_type(value, "i64");
}

Result<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return out_of_range(value, "u64");
  return invalid_type(value, "u64");
}

Result<std::int64_t> read_index(const Json& value) {
  constexpr std::string_view kIndex = "a non-negative i64";
  if (!value.is_number_integer()) return invalid_type(value, kIndex);
  // The signed form is tested first, because reading a huge unsigned value as i64 could make it
  // look negative.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return out_of_range(value, kIndex);
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return out_of_range(value, kIndex);
  return value.get<std::int64_t>();
}

Result<std::uint32_t> read_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    // Compared at 64 bits before narrowing, as 4294967296 would otherwise turn into 0.
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return out_of_range(value, "u32");
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) return out_of_range(value, "u32");
  return invalid_type(value, "u32");
}

// Integers are accepted too; beyond 2^53 they may be rounded.
Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> read_variant(const Json& value, std::initializer_list<std::string_view> variants) {
  // Built before the type check because both errors list the variants.
  std::string expected;
  for (auto v : variants) {
    if (!expected.empty()) expected += ", ";
    expected.append("`").append(v).append("`");
  }
  if (!value.is_string()) return invalid_type(value, "one of " + expected);
  const auto& text = value.get_ref<const std::string&>();
  for (auto v : variants)
    if (text == v) return text;
  return fail("unknown variant `" + text + "`, expected one of " + expected);
}

// The pointer leads into `value` and is good only while that lives unchanged. A member holding
// null is found; nullptr means no such key or no object.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A null under the first key still counts as found, so the second is not tried.
const Json* member_or(const Json& value, std::string_view first, std::string_view second) {
  if (const Json* found = member(value, first)) return found;
  return member(value, second);
}

std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> i64_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto n = read_i64(*value);
  return n ? std::optional(*n) : std::nullopt;
}

// One line, with non-ASCII text kept as it is. Invalid UTF-8 becomes the replacement character,
// where the library's default would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

}  // namespace ovaro::base::json
