#include "db/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace ovaro::db::json_text {
namespace {

using base::json::Json;

// What the reader and the writer make of a text; none when the reader refuses it.
std::optional<std::string> rewritten(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::nullopt;
  return base::json::dump(*parsed);
}

// The one promise that matters: a text the pass vouches for is the writer's own output for it.
void expect_sound(std::string_view text) {
  if (is_written_form(text)) {
    EXPECT_EQ(rewritten(text), std::string(text)) << "vouched for: " << text;
  }
}

std::string nested(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(JsonText, VouchesOnlyForTheWritersOwnBytes) {
  struct Case {
    std::string text;
    bool vouched;
  };
  const Case cases[] = {
      {R"({"attempt_id":"A","question_id":"Q","student_answer":{"metadata":null,"text":"hi","url":null},"synced":false,"timestamp":1})",
       true},
      {R"([true,false,null,[],{},"",0,-5,18446744073709551615,-9223372036854775808])", true},
      {R"(["Größe – 日本語 🎉","a/b","\"\\\b\f\n\r\t","\u0000\u001f\u000b",")"
       "\x7f"
       R"("])",
       true},
      {R"([1.5,0.1,100.0,1e+100,-2.5e-07])", true},
      {R"({"z":1,"é":2})", true},  // keys in byte order: 0xC3 comes after 'z'
      {"\"just text\"", true},
      {nested(60), true},
      // Valid JSON that the writer spells otherwise.
      {R"({"é":2,"z":1})", false},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({ "a":1})", false},
      {R"({"a":1} )", false},
      {R"(["\/"])", false},
      {R"(["\u00e9"])", false},
      {R"(["\u001F"])", false},
      {R"(["\u0009"])", false},
      {R"(["\ud83c\udf89"])", false},
      {"-0", false},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      {"1.50", false},
      {"1E5", false},
      {"1e-400", false},
      // Keys with escapes and very deep documents are left to the reader, although these are written so.
      {R"({"a\n":1})", false},
      {nested(100), false},
      // Not JSON at all.
      {"", false},
      {"not json", false},
      {R"({"a":})", false},
      {"[1,]", false},
      {"tru", false},
      {"01", false},
      {"1e400", false},
      {R"(["\ud800"])", false},
      {"[\"\xff\"]", false},
      {"[\"\xc0\xaf\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\x01\"]", false},
      {"[\"open", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_written_form(c.text), c.vouched) << c.text;
    expect_sound(c.text);
  }
}

// Random documents, written by the writer, must all be vouched for; every byte-level damage to them must
// either be refused or still be the writer's own bytes.
TEST(JsonText, AgreesWithTheWriterOnRandomDocumentsAndTheirDamage) {
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> texts = {"",   "a", "Größe",        "日本", "🎉",    "\"",
                                          "\\", "/", "\n\t\x01\x1f", "\x7f", "{}[],:"};
  const std::vector<std::string> keys = {"a", "b", "text", "url", "Zeta", "é", "ü", "日", "with space", "0"};
  auto value = [&](auto& self, int depth) -> Json {
    switch (pick(depth > 4 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
      case 3: return std::ldexp(static_cast<double>(random()) / 7.0, pick(80) - 40);
      case 4: return texts[pick(static_cast<int>(texts.size()))] + texts[pick(static_cast<int>(texts.size()))];
      case 5: return std::uint64_t{18446744073709551615ULL} - static_cast<std::uint64_t>(pick(3));
      case 6: {
        Json array = Json::array();
        for (int i = pick(4); i > 0; --i) array.push_back(self(self, depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        for (int i = pick(4); i > 0; --i) object[keys[pick(static_cast<int>(keys.size()))]] = self(self, depth + 1);
        return object;
      }
    }
  };
  constexpr std::string_view kTokens = "\" \\/,:[]{}0-.eE+u\x80\xc3";
  for (int round = 0; round < 2000; ++round) {
    const std::string written = base::json::dump(value(value, 0));
    ASSERT_TRUE(is_written_form(written)) << written;
    for (int damage = 0; damage < 5; ++damage) {
      std::string text = written;
      auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
      switch (pick(3)) {
        case 0: text.insert(at, 1, kTokens[pick(static_cast<int>(kTokens.size()))]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(pick(256));
      }
      expect_sound(text);
    }
  }
}

// Every text, broken UTF-8 included, quoted as the writer quotes it.
TEST(JsonText, QuotesTextsAsTheWriterDoes) {
  std::vector<std::string> texts = {"",
                                    "plain",
                                    R"([{"a":"b\\c"}])",
                                    "Größe 日本 🎉",
                                    "\x7f\x01\x1f\b\f\n\r\t\v",
                                    std::string("nul\0inside", 11),
                                    "\xff broken",
                                    "cut \xe6\x97",
                                    "\xed\xa0\x80"};
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) text += static_cast<char>(random() % 256);
    texts.push_back(text);
  }
  for (const auto& text : texts) EXPECT_EQ(as_json_string(text), base::json::dump(Json(text))) << text;
}

// Long texts are escaped a block of 16 bytes at a time, with quotes and backslashes moved inside the block:
// every mix of them, control characters and multi-byte characters, at every place in a block and across
// block ends, must still come out as the writer's bytes, and a broken sequence anywhere must still be refused.
TEST(JsonText, QuotesLongTextsAsTheWriterDoes) {
  const std::vector<std::string> pieces = {"a",
                                           "plain text ",
                                           "\"",
                                           "\\",
                                           "\"\"\"",
                                           "\n",
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "é",
                                           "日本",
                                           "🎉",
                                           std::string(31, 'x'),
                                           std::string(16, '"')};
  std::mt19937 random(31);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 40); n > 0; --n) text += pieces[random() % pieces.size()];
    EXPECT_EQ(as_json_string(text), base::json::dump(Json(text))) << text;

    std::string out = "[";
    if (!text.empty()) {
      std::string broken = text;
      broken.insert(random() % (text.size() + 1), "\xc3");
      if (random() % 2 == 0) broken += "!";
      EXPECT_FALSE(append_string(out, broken)) << broken;
      EXPECT_EQ(out, "[");
    }
  }
}

// Objects written member by member: the writer's bytes for the same object, whatever the strings hold.
TEST(JsonText, WritesObjectsAsTheWriterDoes) {
  const std::vector<std::string> texts = {"",           "plain",       "quote \" and \\", "Größe 🎉",
                                          "\x01\n\x7f", "\xff broken", "cut \xe6\x97"};
  for (const auto& text : texts) {
    for (std::int64_t number : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{9007199254740993}}) {
      Json expected = {{"a", Json::parse(R"([1,{"b":null}])")}, {"c", text}, {"d", number}, {"e", true}, {"f", false}};
      EXPECT_EQ(ObjectWriter()
                    .json("a", R"([1,{"b":null}])")
                    .string("c", text)
                    .integer("d", number)
                    .boolean("e", true)
                    .boolean("f", false)
                    .take(),
                base::json::dump(expected))
          << text;
    }
  }
  EXPECT_EQ(ObjectWriter().take(), "{}");
}

TEST(JsonText, AppendsStringsOnlyWhenTheyAreWholeCharacters) {
  std::string out = "x";
  EXPECT_TRUE(append_string(out, "é\""));
  EXPECT_FALSE(append_string(out, "ok until \xc3"));
  EXPECT_EQ(out, "x\"é\\\"\"");
}

TEST(JsonText, AppendsTheWritersFormOrNothing) {
  std::string out = "[";
  EXPECT_TRUE(append_document(out, R"({"a":1})"));
  EXPECT_TRUE(append_document(out, R"({ "b" : [ 1.50 ] , "a" : "\u00e9" })"));
  EXPECT_FALSE(append_document(out, "{broken"));
  EXPECT_EQ(out, R"([{"a":1}{"a":"é","b":[1.5]})");
}

}  // namespace
}  // namespace ovaro::db::json_text
