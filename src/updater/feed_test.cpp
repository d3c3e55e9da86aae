/*
 * Checks the feed parser, the version order and the address test with tables of literal inputs.
 * The feed tests call parse() with its default target, so the "linux-x86_64" entries are the ones
 * that count. Refusals are compared by their full message, which shows that the intended check
 * refused the feed and not an earlier one.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>

namespace ovaro::updater::feed {
namespace {

TEST(ReleaseFeed, ReadsEitherLayoutAndTheNameInPlaceOfTheVersion) {
  // Fields that a row leaves out take Release's defaults, so rows without a size expect
  // kMaxArtefactBytes.
  struct Case {
    const char* body;
    Release expected;
  } cases[] = {
      {R"({"version":"0.5.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
           "platforms":{"darwin-x86_64":{"url":"https://x/mac.tar.gz","signature":"m"},
                        "linux-x86_64":{"url":"https://x/linux.tar.gz","signature":"s"}}})",
       {"0.5.0", "Fixes", "2026-12-01T10:00:00Z", "https://x/linux.tar.gz", "s"}},
      {R"({"name":"v0.6.0","url":"https://x/a.tar.gz","signature":"t"})", {"0.6.0", {}, {}, "https://x/a.tar.gz", "t"}},
      {R"({"version":"1.0.0","notes":null,"url":"https://x/a","signature":"t"})",
       {"1.0.0", {}, {}, "https://x/a", "t"}},
      {R"({"version":"1.0.0","url":"https://x/a","signature":"t","size":1234})",
       {"1.0.0", {}, {}, "https://x/a", "t", 1234}},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"t","size":536870912}}})",
       {"1.0.0", {}, {}, "https://x/a", "t", 536870912}},
  };
  for (const auto& c : cases) {
    auto release = parse(c.body);
    // ASSERT ends the test here, since the lines below dereference the result. The body is printed
    // because the loop gives no other hint of which row failed.
    ASSERT_TRUE(release) << c.body << ": " << release.error();
    EXPECT_EQ(release->version, c.expected.version);
    EXPECT_EQ(release->notes, c.expected.notes);
    EXPECT_EQ(release->pub_date, c.expected.pub_date);
    EXPECT_EQ(release->url, c.expected.url);
    EXPECT_EQ(release->signature, c.expected.signature);
    EXPECT_EQ(release->size, c.expected.size) << c.body;
  }
}

// Each row breaks one rule and is otherwise complete as far as parse() reads. The size 536870913
// is one above the limit of 512 * 1024 * 1024, while the test above accepts 536870912, so both
// sides of the limit are pinned.
TEST(ReleaseFeed, RefusesFeedsItCannotUse) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"[]", "the feed is not a JSON object"},
      {R"({"url":"https://x","signature":"s"})", "the feed has no \"version\""},
      {R"({"version":"0.5","url":"https://x","signature":"s"})", "\"0.5\" is not a semantic version"},
      {R"({"version":"0.5.0","notes":5,"url":"https://x","signature":"s"})", "the feed's \"notes\" is not a text"},
      {R"({"version":"0.5.0","platforms":{"darwin-x86_64":{"url":"https://x","signature":"s"}}})",
       "the feed has no release for linux-x86_64"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "the feed has no \"signature\" for linux-x86_64"},
      {R"({"version":"0.5.0","signature":"s"})", "the feed has no \"url\""},
      {R"({"version":"0.5.0","url":"https://x","signature":"s","size":536870913})",
       "the feed's \"size\" is not a byte count from 1 to 536870912"},
      {R"({"version":"0.5.0","url":"https://x","signature":"s","size":-1})",
       "the feed's \"size\" is not a byte count from 1 to 536870912"},
      {R"({"version":"0.5.0","url":"https://x","signature":"s","size":"12"})",
       "the feed's \"size\" is not a byte count from 1 to 536870912"},
      {R"({"version":"0.5.0","url":"https://x","signature":"s","size":0})",
       "the feed's \"size\" is not a byte count from 1 to 536870912"},
  };
  for (const auto& c : cases) {
    auto release = parse(c.body);
    ASSERT_FALSE(release) << c.body;
    EXPECT_EQ(release.error(), c.error) << c.body;
  }
}

TEST(ReleaseVersion, FollowsSemanticVersionPrecedence) {
  // Each is smaller than the next.
  const char* ordered[] = {
      "0.4.0-alpha", "0.4.0-alpha.1", "0.4.0-alpha.beta", "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1",
      "0.4.0",       "0.4.1",         "0.10.0",           "1.0.0"};
  // Ten versions give nine neighbouring pairs. The pair "beta.2" and "beta.11" would fail under
  // plain text order, and so would "0.4.1" and "0.10.0".
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
  }
  // Equality is built on the ordering, so the leading "v" and the build part must both have no
  // effect on it.
  EXPECT_EQ(*parse_version("v0.4.0+build.7"), *parse_version("0.4.0"));
  // These cover too few and too many parts, leading zeros in the core and in a pre-release number,
  // a letter in the core, the empty text, and a "-" or "+" with nothing after it.
  for (const char* bad : {"0.4", "0.4.0.1", "01.4.0", "0.4.0-", "0.4.0-01", "0.4.x", "", "0.4.0+"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(ReleaseAddress, OnlyHttpsCounts) {
  EXPECT_TRUE(is_https("https://releases.example/latest.json"));
  EXPECT_TRUE(is_https("HTTPS://releases.example/latest.json"));
  EXPECT_FALSE(is_https("http://releases.example/latest.json"));
  EXPECT_FALSE(is_https("file:///tmp/latest.json"));
  EXPECT_FALSE(is_https("https:/x"));
}

}  // namespace
}  // namespace ovaro::updater::feed
