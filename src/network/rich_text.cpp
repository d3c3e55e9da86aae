#include "network/rich_text.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "auth/refresh.h"
#include "base/base64.h"
#include "base/image_size.h"
#include "base/json.h"
#include "base/utf8.h"
#include "http/client.h"

namespace ovaro::network {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 30s;
constexpr std::size_t kErrorExcerpt = 200;  // characters, not bytes
// An image in a question or a comment; the page gets it again as Base64, a third larger.
constexpr std::size_t kAssetLimit = std::size_t{16} << 20;
// The web view decodes a picture whole, 4 bytes a pixel, and a file of a few hundred kilobytes can state
// a gigabyte of them. The pages hold 48 MiB of pictures at once: one that alone would pass that is
// refused here, from its header, before its bytes reach the web view.
constexpr std::uint64_t kPixelLimit = (std::uint64_t{48} << 20) / 4;

// The bytes' pixels checked against the limit by the picture's header; bytes of another kind pass.
Status checked_pixels(std::string_view bytes) {
  auto size = base::image_size(bytes);
  if (!size) return fail("rich-text asset refused", size.error());
  if (*size && (*size)->pixels() > kPixelLimit)
    return fail("rich-text asset refused: " + std::to_string((*size)->width) + " x " + std::to_string((*size)->height) +
                " pixels, past " + std::to_string(kPixelLimit));
  return {};
}

}  // namespace

std::string asset_content_type(const std::optional<std::string>& header) {
  if (!header) return "application/octet-stream";
  for (unsigned char c : *header)
    if (c != '\t' && (c < 32 || c > 126)) return "application/octet-stream";
  return *header;
}

Result<RichTextAsset> fetch_rich_text_asset(service::Services& services, std::string_view key) {
  // The key is checked trimmed but sent as given: white space around it may be part of the stored name.
  if (base::trim_space(key).empty()) return fail("missing asset key");
  auto address = http::with_query(services.bases().exam + "/uploads/rich-text", {{"key", key}});
  if (!address) return fail("invalid exam base url", address.error());

  auto session = auth::signed_in_request(services);
  if (!session) return fail("not authenticated");
  const std::string& authorization = session->headers.at("Authorization");

  auto client = http::Client::build(kTimeout);
  if (!client) return fail("http client init failed", client.error());
  auto response =
      client->send({.url = *address, .headers = {{"Authorization", authorization}}, .max_body = kAssetLimit},
                   session->lease.stop_token());
  if (!response) return fail("rich-text asset fetch failed", response.error());
  std::string type = asset_content_type(response->header("Content-Type"));
  if (const auto& body_error = response->body_error) return fail("rich-text asset read failed", *body_error);
  if (response->status < 200 || response->status > 299) {
    return fail("rich-text asset HTTP " + std::to_string(response->status) + " \u2014 " +
                base::first_characters(base::utf8_lossy(response->body), kErrorExcerpt));
  }
  if (auto pixels = checked_pixels(response->body); !pixels) return fail(std::move(pixels.error()));
  return RichTextAsset{std::move(type), std::move(response->body)};
}

std::string written_json(const RichTextAsset& asset) {
  // Base64 needs no escaping, so the data URL's JSON is the type's JSON spliced around the encoding.
  const std::string type = base::json::dump(base::json::Json(asset.content_type));
  const std::string_view type_inside = std::string_view(type).substr(1, type.size() - 2);
  const std::string length = std::to_string(asset.bytes.size());
  std::string text;
  text.reserve(64 + 2 * type.size() + (asset.bytes.size() + 2) / 3 * 4 + length.size());
  text.append(R"({"dataUrl":"data:)").append(type_inside).append(";base64,");
  base::base64_append(text, asset.bytes);
  text.append(R"(","contentType":)").append(type).append(R"(,"byteLength":)").append(length).append("}");
  return text;
}

}  // namespace ovaro::network
