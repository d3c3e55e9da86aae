#include "network/rich_text.h"

#include <gtest/gtest.h>

#include "auth/session.h"
#include "base/base64.h"
#include "base/time.h"
#include "platform/fake/keychain.h"
#include "testing/hostile.h"
#include "testing/local_server.h"
#include "testing/temp_db.h"

namespace ovaro::network {
namespace {

constexpr const char* kAssetPath = "/api/uploads/rich-text";

// A signed-in student whose token is far from expiry, and an asset route that answers what the test sets.
struct RichText : ::testing::Test {
  testing::LocalServer server;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::unique_ptr<service::Services> services;
  int status = 200;
  std::optional<std::string> content_type = "image/png";
  std::string body = "\x89PNG";

  void SetUp() override {
    server.routes().Get(kAssetPath, [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.body = body;
      if (content_type) res.set_header("Content-Type", *content_type);
    });
    server.start();
    services = std::make_unique<service::Services>(service::ServiceBases::on_host(server.host()), keychain);
    auth::AuthSession session{{"u1", "e", "n", "student", "i1", std::nullopt},
                              {"tok", "ref"},
                              base::format_rfc3339_millis_z(base::now_unix_ms() + 3'600'000),
                              std::nullopt};
    ASSERT_TRUE(auth::store_session_in_keychain(*keychain, session));
  }
};

TEST_F(RichText, TheKeyIsSentFormEncodedWithOnlyTheBearerToken) {
  auto asset = fetch_rich_text_asset(*services, "a b&c");
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(written_json(*asset),
            R"({"dataUrl":"data:image/png;base64,iVBORw==","contentType":"image/png","byteLength":4})");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/uploads/rich-text?key=a+b%26c");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen.has_header("Content-Type"));

  // White space around the key is part of it: the key goes as given, never trimmed.
  ASSERT_TRUE(fetch_rich_text_asset(*services, " \tk=v/x y\xC2\xA0\n"));
  EXPECT_EQ(server.requests().at(1).target, "/api/uploads/rich-text?key=+%09k%3Dv%2Fx+y%C2%A0%0A");
}

TEST_F(RichText, NothingIsRequestedForABlankKeyOrWhileSignedOut) {
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(*services, " \t ")), "missing asset key");
  ASSERT_TRUE(auth::delete_keychain_session(*keychain));
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(*services, "k")), "not authenticated");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RichText, AMissingTypeIsOctetStreamAndAnEmptyBodyAnEmptyDataUrl) {
  content_type.reset();
  body.clear();
  auto asset = fetch_rich_text_asset(*services, "k");
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(written_json(*asset),
            R"({"dataUrl":"data:application/octet-stream;base64,","contentType":"application/octet-stream",)"
            R"("byteLength":0})");
}

// The answer is written by hand: whatever visible text the type holds, it is JSON that reads back as the
// declared record, in its declared order.
TEST(RichTextAnswer, TheWrittenAnswerReadsBackAsTheRecordForAnyType) {
  const std::string bytes("\x00\xff\x10 bytes", 9);
  for (const std::string type : {"image/png", "text/plain; charset=\"utf-8\"", "a\\b\tc", ""}) {
    SCOPED_TRACE(type);
    const std::string text = written_json({type, bytes});
    auto read = base::json::Ordered::parse(text, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << text;
    std::vector<std::string> keys;
    for (const auto& member : read.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dataUrl", "contentType", "byteLength"}));
    EXPECT_EQ(read["dataUrl"], "data:" + type + ";base64," + base::base64_encode(bytes));
    EXPECT_EQ(read["contentType"], type);
    EXPECT_EQ(read["byteLength"], bytes.size());
  }
}

TEST_F(RichText, AFailedStatusCarriesTheFirst200CharactersOfTheBody) {
  status = 404;
  content_type = "text/html";
  std::string page;
  for (int i = 0; i < 300; ++i) page += "\xC3\xA9";  // two bytes each: characters are counted, not bytes
  body = page;
  std::string expected = "rich-text asset HTTP 404 \xE2\x80\x94 " + page.substr(0, 400);
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(*services, "k")), expected);

  status = 500;
  body = "short \xFF";
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(*services, "k")),
            "rich-text asset HTTP 500 \xE2\x80\x94 short \xEF\xBF\xBD");
}

TEST_F(RichText, ABrokenBodyAndABadBaseAreNamed) {
  service::Services bad_base(service::ServiceBases{.exam = "::not a url", .auth = "", .proctoring = ""}, keychain);
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(bad_base, "k")).rfind("invalid exam base url: ", 0), 0u);

  testing::LocalServer cutting;
  cutting.routes().Get(kAssetPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "image/png", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      return false;
    });
  });
  cutting.start();
  service::Services on_cutting(service::ServiceBases::on_host(cutting.host()), keychain);
  EXPECT_EQ(testing::error_of(fetch_rich_text_asset(on_cutting, "k")).rfind("rich-text asset read failed: ", 0), 0u);
}

// An asset far past what a page can take is cut off at 16 MiB, with or without an announced length,
// whatever the status; the process stays within 100 MiB of where it stood.
TEST_F(RichText, AnAssetPast16MiBIsRefusedWithoutReachingMemory) {
  testing::LocalServer hostile;
  hostile.routes().Get(kAssetPath, [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") == "announced") return testing::serve_announced(res, std::size_t{1} << 34);
    if (req.get_param_value("key") == "error") res.status = 500;
    testing::serve_endless(res, std::size_t{200} << 20, "image/png");
  });
  hostile.start();
  service::Services on_hostile(service::ServiceBases::on_host(hostile.host()), keychain);
  for (const char* key : {"chunked", "announced", "error"}) {
    SCOPED_TRACE(key);
    testing::MemoryGrowth memory;
    EXPECT_EQ(testing::error_of(fetch_rich_text_asset(on_hostile, key)),
              "rich-text asset read failed: reply larger than 16777216 bytes");
    EXPECT_LT(memory.mib(), 100);
  }
}

// The first bytes of a PNG stating its size: what the web view would decode it into is known from them.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes + std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
}

// A small file that states more pixels than the pages hold at once (48 MiB at 4 bytes each) is refused by
// its header, whatever type the service names; so is a picture whose header is broken. One at the limit,
// and bytes that are no picture, pass as they came.
TEST_F(RichText, APictureIsRefusedByThePixelsItsHeaderStates) {
  const std::pair<std::string, std::string> cases[] = {
      {png_header(16000, 16000) + std::string(std::size_t{275} * 1024, 'x'),
       "rich-text asset refused: 16000 x 16000 pixels, past 12582912"},
      {png_header(4096, 3073), "rich-text asset refused: 4096 x 3073 pixels, past 12582912"},
      {png_header(4096, 3072), ""},
      {png_header(5, 3).substr(0, 20), "rich-text asset refused: PNG header: cut short"},
      {std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00\x3B", 14), "rich-text asset refused: GIF header: no image"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
  };
  content_type = "application/octet-stream";
  for (const auto& [bytes, refusal] : cases) {
    SCOPED_TRACE(refusal);
    body = bytes;
    auto asset = fetch_rich_text_asset(*services, "k");
    if (refusal.empty()) {
      ASSERT_TRUE(asset) << asset.error();
      EXPECT_EQ(asset->bytes, bytes);
    } else {
      EXPECT_EQ(testing::error_of(asset), refusal);
    }
  }
}

TEST(RichTextType, OnlyPlainVisibleTextIsKeptAsTheType) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"a\tb", "a\tb"},
      {"", ""},
      {"image/p\xC3\xA9g", "application/octet-stream"},
      {"a\x7f", "application/octet-stream"},
      {std::nullopt, "application/octet-stream"},
  };
  for (const auto& [header, type] : cases) EXPECT_EQ(asset_content_type(header), type);
}

}  // namespace
}  // namespace ovaro::network
