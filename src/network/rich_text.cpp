#include "network/rich_text.h"

#include <chrono>

#include "auth/refresh.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "http/client.h"

namespace ovaro::network {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 30s;
constexpr std::size_t kErrorExcerpt = 200;  // characters, not bytes
// An image in a question or a comment; the page gets it again as Base64, a third larger.
constexpr std::size_t kAssetLimit = std::size_t{16} << 20;

}  // namespace

std::string asset_content_type(const std::optional<std::string>& header) {
  if (!header) return "application/octet-stream";
  for (unsigned char c : *header)
    if (c != '\t' && (c < 32 || c > 126)) return "application/octet-stream";
  return *header;
}

RichTextAsset make_asset(std::string content_type, std::string_view bytes) {
  std::string data_url = "data:" + content_type + ";base64," + base::base64_encode(bytes);
  return RichTextAsset{std::move(data_url), std::move(content_type), bytes.size()};
}

Result<RichTextAsset> fetch_rich_text_asset(sync::Services& services, std::string_view key) {
  key = base::trim_space(key);
  if (key.empty()) return fail("missing asset key");
  auto address = http::with_query(services.bases().exam + "/uploads/rich-text", {{"key", key}});
  if (!address) return fail("invalid exam base url", address.error());

  auto headers = auth::auth_headers_for_request(services).value_or(http::HeaderMap{});
  auto authorization = headers.find("Authorization");
  if (authorization == headers.end()) return fail("not authenticated");

  auto client = http::Client::build(kTimeout);
  if (!client) return fail("http client init failed", client.error());
  auto response =
      client->send({.url = *address, .headers = {{"Authorization", authorization->second}}, .max_body = kAssetLimit});
  if (!response) return fail("rich-text asset fetch failed", response.error());
  std::string type = asset_content_type(response->header("Content-Type"));
  if (const auto& body_error = response->body_error) return fail("rich-text asset read failed", *body_error);
  if (response->status < 200 || response->status > 299) {
    return fail("rich-text asset HTTP " + std::to_string(response->status) + " \u2014 " +
                base::first_characters(base::utf8_lossy(response->body), kErrorExcerpt));
  }
  return make_asset(std::move(type), response->body);
}

base::json::Ordered to_json(const RichTextAsset& asset) {
  base::json::Ordered out = base::json::Ordered::object();
  out["dataUrl"] = asset.data_url;
  out["contentType"] = asset.content_type;
  out["byteLength"] = asset.byte_length;
  return out;
}

}  // namespace ovaro::network
