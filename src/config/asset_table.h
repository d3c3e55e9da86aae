#pragma once
// The table of embedded page files, generated at build time from the front-end build: every file is one
// Brotli stream in read-only data, keyed by its URL path ("/index.html", "/assets/index-1a2b.js");
// files with identical contents share one stored value. Beside the files the table carries the
// content-security-policy hashes of all scripts ("'sha256-<Base64>'"), for a policy that would allow the
// application's own scripts; none is configured, so nothing reads them at run time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::config::assets {

struct StoredValue {
  const unsigned char* bytes;  // one complete Brotli stream
  std::size_t size;
  std::size_t decoded_size;
};

struct Entry {
  std::string_view key;
  std::uint32_t value;  // index into Descriptor::values
};

struct Descriptor {
  std::span<const Entry> entries;  // ascending by key, byte order
  std::span<const StoredValue> values;
  // One per ".js" and ".mjs" key, in the order of the keys compared without regard to letter case.
  std::span<const std::string_view> script_hashes;

  // Exact key lookup.
  const StoredValue* find(std::string_view key) const;
  // The file's bytes, decoded anew on every call; none when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  // The hashes a page's policy would allow: the script hashes (no page has inline-script hashes of its own).
  std::span<const std::string_view> content_security_hashes(std::string_view page_key) const;
};

// The table compiled into this program.
const Descriptor& embedded();

// Decodes one stored value completely. Error: "decode asset: <cause>".
Result<std::string> decode(const StoredValue& value);

}  // namespace ovaro::config::assets
