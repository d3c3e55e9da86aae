#pragma once
// Files that rich-text content refers to by storage key, fetched from the exam API with the bearer
// token and handed to the page whole as a data URL. Nothing is cached; each call is one request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/services.h"

namespace ovaro::network {

// The reply as it came: up to 16 MiB of bytes, which the page gets as Base64, a third larger.
struct RichTextAsset {
  std::string content_type;  // the reply's Content-Type, or "application/octet-stream"
  std::string bytes;
};

// The Content-Type as sent when every byte is a tab or lies in 32..126; otherwise, or when missing,
// "application/octet-stream".
std::string asset_content_type(const std::optional<std::string>& header);

// Errors: "missing asset key", "invalid exam base url: <cause>", "not authenticated",
// "http client init failed: <cause>", "rich-text asset fetch failed: <cause>",
// "rich-text asset read failed: <cause>" (also for a body past 16 MiB), "rich-text asset HTTP <status> —
// <first 200 characters>", "rich-text asset refused: <W> x <H> pixels, past 12582912" (a PNG, JPEG, GIF or
// WebP picture past 48 MiB at 4 bytes a pixel), "rich-text asset refused: <format> header: <cause>".
Result<RichTextAsset> fetch_rich_text_asset(service::Services& services, std::string_view key);

// The command's answer as JSON text, its members in this order: "dataUrl" ("data:<type>;base64,<standard
// Base64 of the bytes>"), "contentType", "byteLength". Written straight from the bytes, so that the data URL
// exists once, inside the answer, rather than as a value and again as its JSON.
std::string written_json(const RichTextAsset& asset);

}  // namespace ovaro::network
