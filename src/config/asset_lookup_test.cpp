#include "config/asset_lookup.h"

#include <gtest/gtest.h>

#include <set>

namespace ovaro::config::assets {
namespace {

// A small table where a route has both a page and a folder with an index, a folder has only an index,
// and a non-ASCII name exists.
const std::set<std::string, std::less<>> kFixtureKeys = {
    "/index.html",       "/assessments.html", "/assessments/index.html", "/assessments/result.txt", "/docs/index.html",
    "/caf\xc3\xa9.html", "/100%.html",
};

struct LookupCase {
  const char* path;
  const char* key;
};

TEST(ResolveKey, FollowsTheLookupOrderAndItsFallbacks) {
  const LookupCase cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      // ".html" comes before the folder's index.
      {"/assessments", "/assessments.html"},
      {"/assessments/", "/assessments.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assessments/result.txt", "/assessments/result.txt"},
      {"/assessments?id=7#top", "/assessments.html"},
      {"/assessments#x?y", "/assessments.html"},
      {"/nowhere/at/all", "/index.html"},
      {"/%61ssessments", "/assessments.html"},
      {"/caf%C3%A9", "/caf\xc3\xa9.html"},
      {"/caf%c3%a9.html", "/caf\xc3\xa9.html"},
      // Not UTF-8: the byte becomes U+FFFD, which names no file.
      {"/caf%E9", "/index.html"},
      // A "%" without two hex digits is taken as written.
      {"/100%", "/100%.html"},
      // One trailing "/" only, and only before decoding.
      {"/assessments//", "/index.html"},
      {"/assessments%2F", "/index.html"},
      // Escapes name keys, never files on disk.
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
  };
  auto exists = [](std::string_view key) { return kFixtureKeys.contains(key); };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_key(c.path, exists), std::optional<std::string>(c.key)) << "path " << c.path;
  }
}

TEST(ResolveKey, NothingWhenEvenTheStartPageIsMissing) {
  auto exists = [](std::string_view key) { return key == "/login.html"; };
  EXPECT_EQ(resolve_key("/login", exists), std::optional<std::string>("/login.html"));
  EXPECT_EQ(resolve_key("/", exists), std::nullopt);
  EXPECT_EQ(resolve_key("/other", exists), std::nullopt);
}

TEST(PercentDecodeLossy, DecodesEscapesAndReplacesWhatIsNotUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"/plain/path", "/plain/path"},
      {"%41%62", "Ab"},
      {"a%2Fb", "a/b"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%c3%A9", "\xc3\xa9"},
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"%ff", "\xef\xbf\xbd"},
      {"%e9x", "\xef\xbf\xbdx"},
      // overlong "/", a UTF-16 surrogate, a code point above U+10FFFF, a cut sequence
      {"%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"%F4%90%80%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"%E2%82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(percent_decode_lossy(text), want) << "text " << text;
}

TEST(MimeType, ByExtensionThenByContent) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/index-1a2b.js", "", "text/javascript"},
      {"/pdf.worker.min.mjs", "", "text/javascript"},
      {"/LOUD.JS", "", "text/javascript"},
      {"/assets/index.css", "", "text/css"},
      {"/manifest.json", "{}", "application/json"},
      {"/assets/index.js.map", "{}", "application/json"},
      {"/assessments/result.txt", "1:[]", "text/plain"},
      {"/fonts/sans.woff2", "wOF2", "font/woff2"},
      {"/fonts/math.woff", "wOFF", "font/woff"},
      {"/fonts/math.ttf", std::string_view("\0\1\0\0", 4).data(), "font/ttf"},
      {"/images/bg.jpg", "", "image/jpeg"},
      {"/images/bg.JPEG", "", "image/jpeg"},
      {"/icons/logo.png", "", "image/png"},
      {"/favicon.ico", "", "image/vnd.microsoft.icon"},
      {"/models/face/group1-shard1of1.bin", "", "application/octet-stream"},
      // No known extension: the content decides.
      {"/face-detection.worker.ts", "self.onmessage = () => {};", "text/plain"},
      {"/LICENSE", "MIT License", "text/plain"},
      {"/dotted.dir/noext", "caf\xc3\xa9", "text/plain"},
      {"/blob", "\x89PNG\xff", "application/octet-stream"},
  };
  for (const auto& [key, content, want] : cases) EXPECT_EQ(mime_type(key, content), want) << "key " << key;
  EXPECT_EQ(mime_type("/data", std::string_view("ab\0c", 4)), "application/octet-stream");
}

}  // namespace
}  // namespace ovaro::config::assets
