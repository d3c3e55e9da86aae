/*
 * Compares the compiled-in table with the build folder it was packed from, then exercises path
 * lookup and serving on that same real table. The first tests establish the contents: bytes, key
 * order, shared values, route pages and script hashes. The later ones build on them, so a stale
 * table or a changed build folder shows up first as a content mismatch. The policy test stands
 * apart and works on made-up service bases.
 */
#include "config/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "base/base64.h"
#include "base/digest.h"
#include "config/asset_lookup.h"
#include "config/asset_table.h"
#include "config/build_config.h"

namespace ovaro::config::assets {
namespace {

namespace fs = std::filesystem;

// The build folder the table was packed from (set by the build).
const fs::path kBuildFolder = OVARO_FRONTEND_DIST;

// Keys take the table's form, a "/" and then the path relative to the build folder with forward
// slashes on every platform: settings/about.html in the folder becomes "/settings/about.html".
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kBuildFolder)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps line endings untranslated; the comparison with the table is byte for byte.
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + entry.path().lexically_relative(kBuildFolder).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(EmbeddedAssets, HoldEveryBuiltFileByteForByteAndNothingElse) {
  const Descriptor& table = embedded();
  auto files = built_files();
  // With an empty folder and an empty table the checks below would pass without comparing
  // anything.
  ASSERT_FALSE(files.empty());
  // With distinct keys, equal counts plus a match for each entry also prove that no built file is
  // missing from the table.
  ASSERT_EQ(table.entries.size(), files.size());
  for (const auto& entry : table.entries) {
    auto file = files.find(std::string(entry.key));
    ASSERT_NE(file, files.end()) << entry.key << " is embedded but was not built";
    EXPECT_EQ(table.get(entry.key), file->second) << entry.key;
  }
  // `Descriptor::find` searches by halves and would miss keys that are present if this order were
  // broken.
  EXPECT_TRUE(std::ranges::is_sorted(table.entries, {}, &Entry::key));
}

// Groups the entries by decoded content and by value index. The closing bound follows from the
// sharing: 26 pages on one value save 25 values, so there are at most entries - 25 of them, just
// under the limit of entries - 24.
TEST(EmbeddedAssets, IdenticalFilesShareOneStoredValueAndDifferentFilesNever) {
  const Descriptor& table = embedded();
  std::map<std::string, std::set<std::uint32_t>> values_of_content;
  std::map<std::uint32_t, std::set<std::string>> contents_of_value;
  for (const auto& entry : table.entries) {
    auto bytes = decode(table.values[entry.value]);
    ASSERT_TRUE(bytes) << entry.key << ": " << bytes.error();
    values_of_content[*bytes].insert(entry.value);
    contents_of_value[entry.value].insert(*bytes);
  }
  for (const auto& [content, values] : values_of_content) EXPECT_EQ(values.size(), 1u);
  for (const auto& [value, contents] : contents_of_value) EXPECT_EQ(contents.size(), 1u) << "value " << value;
  // Each content has exactly one index by now, so a surplus in the table can only be a value
  // outside the entries' reach.
  EXPECT_EQ(table.values.size(), values_of_content.size()) << "a stored value no key refers to";
  // Every route page boots the same application, so the 26 route pages are one stored value.
  EXPECT_LT(table.values.size(), table.entries.size() - 24);
}

TEST(EmbeddedAssets, EveryRouteHasItsPage) {
  const char* pages[] = {
      "/index.html",
      "/login.html",
      "/password-reset.html",
      "/kyc-verification.html",
      "/courses.html",
      "/courses/view.html",
      "/courses/view/assessment.html",
      "/courses/view/material.html",
      "/courses/view/submission.html",
      "/assessments.html",
      "/assessments/view.html",
      "/assessments/attempt.html",
      "/assessments/work.html",
      "/assessments/result.html",
      "/attempt.html",
      "/grades.html",
      "/inbox.html",
      "/help.html",
      "/room.html",
      "/settings.html",
      "/settings/account.html",
      "/settings/password.html",
      "/settings/about.html",
      "/settings/ready.html",
      "/404.html",
      "/_not-found.html",
  };
  // Ties this list to the figure of 26 that the sharing test's bound is derived from; a route
  // added here needs that bound looked at too.
  ASSERT_EQ(std::size(pages), 26u);
  for (const char* page : pages) EXPECT_NE(embedded().find(page), nullptr) << page;
}

// Recomputes each hash from the decoded script and maps it back to its key. Walking the table's
// list through that map gives the keys in list order, which is what the sort check needs, since
// the hashes themselves show no order.
TEST(EmbeddedAssets, ScriptHashesAreTheScriptsSha256InKeyOrderIgnoringCase) {
  const Descriptor& table = embedded();
  std::map<std::string, std::string> key_of_hash;
  for (const auto& entry : table.entries) {
    if (!is_script(entry.key)) continue;
    auto bytes = table.get(entry.key);
    ASSERT_TRUE(bytes);
    // Scripts with equal bytes would fall on one map entry, so the count check below relies on the
    // scripts differing in content.
    key_of_hash["'sha256-" + base::base64_encode(base::sha256_raw(*bytes)) + "'"] = entry.key;
  }
  ASSERT_FALSE(key_of_hash.empty()) << "the build has no script";
  ASSERT_EQ(table.script_hashes.size(), key_of_hash.size());
  std::vector<std::string> keys_in_list_order;
  for (auto hash : table.script_hashes) {
    // A SHA-256 digest has 32 bytes, which Base64 turns into 44 characters; the opening "'sha256-"
    // adds 8 and the closing quote 1, giving 53.
    EXPECT_EQ(hash.size(), 53u);
    auto key = key_of_hash.find(std::string(hash));
    ASSERT_NE(key, key_of_hash.end()) << hash << " is no script's hash";
    // Lower case matters for the order: "/B.js" sorts before "/a.js" by bytes but after it once
    // case is ignored.
    keys_in_list_order.push_back(lower(key->second));
  }
  EXPECT_TRUE(std::ranges::is_sorted(keys_in_list_order));
  // No page has hashes of its own.
  auto page_hashes = table.content_security_hashes("/index.html");
  EXPECT_TRUE(std::ranges::equal(page_hashes, table.script_hashes));
}

// Covers the root, a trailing slash, a dropped query and the fallback to the index page. In the
// escaped case %73 is "s" and %61 is "a", so the path must be unescaped before the key is looked
// up.
TEST(EmbeddedAssets, TheRealTableFollowsTheLookupOrder) {
  auto exists = [](std::string_view key) { return embedded().find(key) != nullptr; };
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/settings/about", "/settings/about.html"},
      {"/settings/about/", "/settings/about.html"},
      {"/courses/view?code=CS101&section=materials", "/courses/view.html"},
      {"/assessments", "/assessments.html"},  // beside the folder /assessments/
      {"/%73ettings/%61bout", "/settings/about.html"},
      {"/404", "/404.html"},
      {"/no/such/route", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(resolve_key(path, exists), std::optional<std::string>(key)) << "path " << path;
  }
}

TEST(Serve, ThePolicyLetsThePagesReachTheAppAndTheServiceBasesOnly) {
  // Each base covers the paths below it whether or not it was configured with a final "/".
  for (const auto& [exam, auth, proctoring] :
       {std::tuple{"https://exam.example/api", "https://auth.example/api", "https://exam.example/api/proctoring"},
        std::tuple{"https://exam.example/api/", "https://auth.example/api/", "https://exam.example/api/proctoring/"}}) {
    EXPECT_EQ(content_security_policy(exam, auth, proctoring),
              "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; worker-src 'self'; "
              "img-src 'self' data: blob: https://exam.example/api/uploads/ https://exam.example/objects/; "
              "connect-src 'self' https://exam.example/api/ https://auth.example/api/ "
              "https://exam.example/api/proctoring/ https://exam.example/api/uploads/ https://exam.example/objects/; "
              "frame-src 'none'; child-src 'none'; object-src 'none'; "
              "base-uri 'none'; form-action 'none'")
        << exam;
  }
}

TEST(Serve, AnswersTheDecodedFileWithItsType) {
  const Descriptor& table = embedded();
  auto index = table.get("/index.html");
  ASSERT_TRUE(index);
  // Comparing all four with the index page works because the route pages share its contents; the
  // paths differ in how they resolve, not in what they return.
  for (const char* path : {"/", "/settings/about/", "/no/such/route", "/attempt?id=a1"}) {
    auto response = serve(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->mime, "text/html") << path;
    EXPECT_EQ(response->body, *index) << path;
    // The whole list is compared, so an additional header would fail here as well.
    EXPECT_EQ(response->headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Security-Policy", content_security_policy(kExamBase, kAuthBase, kProctoringBase)}}))
        << path;
  }

  // Takes the first script in key order instead of a fixed name, because script names can change
  // from build to build.
  auto script = std::ranges::find_if(table.entries, [](const Entry& e) { return is_script(e.key); });
  ASSERT_NE(script, table.entries.end());
  std::string escaped;
  // Escapes every character but the slashes, so "/as" becomes "/%61%73"; both spellings must reach
  // the same entry.
  for (char c : script->key) escaped += (c == '/') ? std::string("/") : "%" + base::to_hex(std::string(1, c));
  for (const std::string& path : {std::string(script->key), escaped}) {
    auto response = serve(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->mime, "text/javascript");
    EXPECT_EQ(response->body, table.get(script->key));
  }
}

}  // namespace
}  // namespace ovaro::config::assets
