/*
 * Checks the strict readers, the depth and value bounds, the writer and the lenient lookups,
 * mostly through tables whose rows pair a JSON text with the exact value or error it must give.
 * Rows of the conversion table go through parse before a reader sees them, so they depend on how
 * the parser classifies a number as well as on the reader. The bound tests build deep or long
 * texts and try the limit from both sides. The last test covers the lookups, which answer with a
 * null pointer or an empty optional where a strict reader gives an error text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace ovaro::base::json {
namespace {

// One row of the conversion table; `type` selects the reader through read_as, so the same input
// can appear once per reader with different outcomes.
struct ReadCase {
  const char* input;
  const char* type;
  const char* expected;  // the value as read back, or the error text
};

// Runs the reader named by `type` and flattens its result to one string, so values and errors of
// every type fit a single expected column. An error gets the prefix "ERR ", which keeps it
// distinct from a text value. A name that matches none of the comparisons falls through to
// read_variant; that is how the "tier" rows get there.
std::string read_as(const Json& v, std::string_view type) {
  auto show = [](const auto& r) -> std::string {
    if (!r) return "ERR " + r.error();
    // The branches must be `if constexpr`: std::to_string has no overload for a string, so the
    // last branch would not compile for read_text. Bool is picked out before it because to_string
    // would print 1 or 0. A double prints with six decimals, hence "12.000000" for the input 12.
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>)
      return *r;
    else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, bool>)
      return *r ? "true" : "false";
    else
      return std::to_string(*r);
  };
  if (type == "text") return show(read_text(v));
  if (type == "i64") return show(read_i64(v));
  if (type == "u64") return show(read_u64(v));
  if (type == "u32") return show(read_u32(v));
  if (type == "f64") return show(read_f64(v));
  if (type == "bool") return show(read_bool(v));
  return show(read_variant(v, {"low", "average", "good", "high"}));
}

TEST(JsonRead, StrictConversionTable) {
  // The integer rows sit on the edges of each type: 9223372036854775807 is the largest i64, one
  // more fails as i64 but reads as u64, and 4294967295 is the largest u32. A number written with a
  // point or an exponent is a floating point even when whole, so 1e2 is reported as `100.0`.
  const ReadCase cases[] = {
      {R"("abc")", "text", "abc"},
      {"5", "text", "ERR invalid type: integer `5`, expected a string"},
      {"null", "text", "ERR invalid type: null, expected a string"},
      {"[1]", "text", "ERR invalid type: sequence, expected a string"},
      {R"({"a":1})", "text", "ERR invalid type: map, expected a string"},
      {"9223372036854775807", "i64", "9223372036854775807"},
      {"-9223372036854775808", "i64", "-9223372036854775808"},
      {"9223372036854775808", "i64", "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {"5.0", "i64", "ERR invalid type: floating point `5.0`, expected i64"},
      {"2.5", "i64", "ERR invalid type: floating point `2.5`, expected i64"},
      {"1e2", "i64", "ERR invalid type: floating point `100.0`, expected i64"},
      {R"("5")", "i64", "ERR invalid type: string \"5\", expected i64"},
      {"9223372036854775808", "u64", "9223372036854775808"},
      {"18446744073709551615", "u64", "18446744073709551615"},
      {"-1", "u64", "ERR invalid value: integer `-1`, expected u64"},
      {"4294967295", "u32", "4294967295"},
      {"4294967296", "u32", "ERR invalid value: integer `4294967296`, expected u32"},
      {"12", "f64", "12.000000"},
      {"-0.5", "f64", "-0.500000"},
      {"true", "f64", "ERR invalid type: boolean `true`, expected f64"},
      {"true", "bool", "true"},
      {"1", "bool", "ERR invalid type: integer `1`, expected a boolean"},
      {"0", "bool", "ERR invalid type: integer `0`, expected a boolean"},
      {R"("true")", "bool", "ERR invalid type: string \"true\", expected a boolean"},
      {R"("average")", "tier", "average"},
      {R"("Low")", "tier", "ERR unknown variant `Low`, expected one of `low`, `average`, `good`, `high`"},
      {"3", "tier", "ERR invalid type: integer `3`, expected one of `low`, `average`, `good`, `high`"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(v) << c.input;
    EXPECT_EQ(read_as(*v, c.type), c.expected) << c.input << " as " << c.type;
  }
}

TEST(JsonParse, AcceptsOneValueWithWhiteSpaceOnly) {
  EXPECT_TRUE(parse(" {\"a\":1} \n"));
  EXPECT_FALSE(parse("{\"a\":1} x"));
  EXPECT_FALSE(parse("{\"a\":1}{}"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("{'a':1}"));
  // The parser underneath takes a NUL byte for the end of the text; no JSON text holds one, so a value
  // followed by a NUL (and anything after it) is a value with trailing input.
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL; a plain const char* would end there and the rows
  // would test nothing. The offset is that of the NUL itself: {"a":1} and a space fill bytes 0 to
  // 7, so it stands at 8.
  const std::pair<std::string_view, std::string_view> trailing_nul[] = {
      {"0\0junk"sv, "trailing characters at offset 1"},
      {"{\"a\":1} \0"sv, "trailing characters at offset 8"},
      {"[1]\0]"sv, "trailing characters at offset 3"},
  };
  for (const auto& [text, error] : trailing_nul) {
    auto value = parse(text);
    ASSERT_FALSE(value) << dump(*value);
    EXPECT_EQ(value.error(), error);
  }
}

TEST(JsonParse, ArrayOnly) {
  auto array = parse_array(" [1, {\"a\":2}] ");
  ASSERT_TRUE(array);
  EXPECT_EQ(dump(*array), R"([1,{"a":2}])");
  const std::pair<const char*, const char*> refused[] = {
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& [input, error] : refused) {
    auto value = parse_array(input);
    ASSERT_FALSE(value) << input;
    EXPECT_EQ(value.error(), error);
  }
  // A syntax error is the reader's own text, as from parse.
  EXPECT_EQ(parse_array("[1,").error(), parse("[1,").error());
}

// `levels` arrays one inside the other around `inner`.
std::string arrays(std::size_t levels, std::string_view inner = "") {
  // arrays(2, "1") gives [[1]]; with an empty `inner` the innermost array is empty, which still
  // counts as a level.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// objects(2) gives {"a":{"a":1}}; the number at the centre adds no level.
std::string objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

TEST(JsonParse, NestingIsBoundedAt256LevelsCountingOnlyBracketsOutsideStrings) {
  const std::string too_deep = "JSON nested deeper than 256 levels";
  struct Case {
    std::string label;
    std::string text;
    bool accepted;
  };
  // Labels give the intent, the sums give the verdict. 200 arrays around 57 objects make 257
  // levels. Side by side, the outer array plus 255 make 256, and the depth falls back to 1 before
  // the second group. In the escaped backslash row the string ends early, so the [] after it is a
  // real level 257. With closers in a string, 1 + 255 + the inner [] is again 257.
  const Case cases[] = {
      {"255 arrays", arrays(255), true},
      {"256 arrays", arrays(256), true},
      {"257 arrays", arrays(257), false},
      {"256 objects", objects(256), true},
      {"257 objects", objects(257), false},
      {"objects inside arrays, 257 in all", arrays(200, objects(57)), false},
      {"side by side, each 256", "[" + arrays(255) + "," + arrays(255) + "]", true},
      {"openers inside a string", arrays(256, R"("[[[{{{")"), true},
      {"an escaped quote keeps the string open", arrays(256, R"("\"[[[{")"), true},
      {"an escaped backslash ends the string at the next quote", arrays(256, R"("\\",[])"), false},
      {"closers inside a string lower nothing", "[" + arrays(255, R"("]]]]",[])") + "]", false},
      {"100000 arrays", arrays(100'000), false},
      {"100000 unclosed arrays", std::string(100'000, '['), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_depth(c.text).has_value(), c.accepted) << c.label;
    auto parsed = parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.label << ": " << (parsed ? "" : parsed.error());
    if (!parsed) {
      // The unclosed arrays are also a syntax error, so this proves that the depth is checked
      // before the parser reports anything.
      EXPECT_EQ(parsed.error(), too_deep) << c.label;
    } else {
      // What was accepted can be copied and written out whole.
      EXPECT_EQ(dump(Json(*parsed)), dump(*parsed)) << c.label;
    }
  }
}

// A byte limit leaves the memory of a parse open: "[0,0,...]" builds a value per two bytes. The bound
// counts values exactly, at any depth, and not inside strings.
TEST(JsonParse, ValuesAreBoundedCountingEveryElementAndMemberValue) {
  auto error_of = [](const Result<Json>& parsed) { return parsed ? std::string("<ok>") : parsed.error(); };
  struct Case {
    std::string label;
    std::string text;
    // For {"a":1,"b":[true,null]} this is 5: the object, 1, the array, true and null.
    std::size_t values;  // as nlohmann builds them, the outermost one included
  };
  const Case cases[] = {
      {"one number", "7", 1},
      {"an empty array", "[]", 1},
      {"an empty array with white space", "[ \n\t ]", 1},
      {"an empty object", "{ }", 1},
      {"three numbers", "[1,2,3]", 4},
      {"empty objects", "[{},{},{}]", 4},
      {"empty arrays nested", "[[],[[]]]", 4},
      {"members count, keys do not", R"({"a":1,"b":[true,null]})", 5},
      {"white space before the first value", "[ 1 , { \"k\" : [ ] } ]", 4},
      {"commas and brackets inside strings", R"(["a,b[{","\",[]"])", 3},
      {"an escaped backslash ends the string", R"(["\\",[0,0]])", 5},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
    std::size_t built = 0;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const Json&)> count = [&](const Json& value) {
      ++built;
      // Needed to end the recursion: iterating a number, string or boolean in nlohmann yields that
      // same value once, so without this test count would call itself forever.
      if (value.is_structured())
        for (const auto& inner : value) count(inner);
    };
    count(*parsed);
    ASSERT_EQ(built, c.values) << c.label << ": the table's own count";
    EXPECT_TRUE(check_size(c.text, c.values)) << c.label;
    EXPECT_TRUE(parse(c.text, c.values)) << c.label;
    // One value fewer than the text holds must be refused, which makes the bound exact together
    // with the two checks above. Each row holds at least one value, so the subtraction cannot
    // wrap; for "7" the limit becomes 0.
    EXPECT_EQ(error_of(parse(c.text, c.values - 1)), "JSON holds more than " + std::to_string(c.values - 1) + " values")
        << c.label;
  }
  // The depth bound still holds under a value bound, and a huge text is refused before anything is built.
  EXPECT_EQ(error_of(parse(arrays(257), 1'000)), "JSON nested deeper than 256 levels");
  // Ends up with 1,000,001 zeros, so 1,000,002 values with the array, in about 2 MB of text.
  std::string zeros = "[0";
  for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
  EXPECT_EQ(error_of(parse(zeros + "]", 1'000)), "JSON holds more than 1000 values");
}

TEST(JsonDump, CompactSortedOrDeclaredOrder) {
  // Keys sort by byte, so "uploadError" comes before "uploaded": they first differ at 'E' (0x45)
  // against 'e' (0x65).
  Json sorted;
  sorted["uploaded"] = true;
  sorted["uploadError"] = nullptr;
  sorted["b"] = 1;
  EXPECT_EQ(dump(sorted), R"({"b":1,"uploadError":null,"uploaded":true})");

  Ordered declared;
  declared["uploaded"] = true;
  declared["b"] = 1.5;
  EXPECT_EQ(dump(declared), R"({"uploaded":true,"b":1.5})");

  // The byte 0xFF can never occur in UTF-8; EF BF BD is the encoding of the replacement character
  // U+FFFD.
  EXPECT_EQ(dump(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");  // replaced, not thrown
}

TEST(JsonMembers, PresentKeysWinEvenWhenMistypedAndOnlyStrictValuesRead) {
  auto doc = *parse(R"({"a":null,"b":"text","n":90,"f":90.0,"e":1e2,"big":9223372036854775808,"neg":-3})");
  EXPECT_EQ(member(doc, "missing"), nullptr);
  EXPECT_EQ(member(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(member(Json("a"), "a"), nullptr);

  // The second key is looked at only when the first is absent.
  EXPECT_EQ(member_or(doc, "a", "b"), &doc["a"]);
  // Addresses are compared, so the lookup must return a pointer into `doc` itself and not to a
  // copy. The keys used with doc[...] here exist, so the operator inserts nothing.
  EXPECT_EQ(member_or(doc, "missing", "b"), &doc["b"]);
  EXPECT_EQ(member_or(doc, "missing", "other"), nullptr);

  EXPECT_EQ(text_of(member(doc, "b")), "text");
  EXPECT_EQ(text_of(member(doc, "a")), std::nullopt);
  EXPECT_EQ(text_of(member(doc, "n")), std::nullopt);
  EXPECT_EQ(text_of(nullptr), std::nullopt);

  EXPECT_EQ(i64_of(member(doc, "n")), 90);
  EXPECT_EQ(i64_of(member(doc, "neg")), -3);
  // Each key fails for its own reason: 90.0 and 1e2 are floating point though whole, `big` is 2^63
  // and one past the signed range, `b` is text, `a` is null, and "missing" passes a null pointer
  // on to i64_of.
  for (const char* key : {"f", "e", "big", "b", "a", "missing"})
    EXPECT_EQ(i64_of(member(doc, key)), std::nullopt) << key;
}

}  // namespace
}  // namespace ovaro::base::json
