/*
 * Finds a page file by binary search over the sorted entries, follows the entry's index to its
 * Brotli stream and inflates that into a fresh string; a failed decode is logged, an absent key is
 * not.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/log.h"

namespace ovaro::config::assets {

const StoredValue* Descriptor::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(entries, key, {}, &Entry::key);
  // The search stops at the first key not below the wanted one, so an absent key lands on a
  // neighbour or the end.
  if (it == entries.end() || it->key != key) return nullptr;
  return &values[it->value];
}

std::optional<std::string> Descriptor::get(std::string_view key) const {
  const StoredValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  auto decoded = decode(*value);
  if (!decoded) {
    base::log_line("assets", std::string(key) + ": " + decoded.error());
    return std::nullopt;
  }
  return std::move(*decoded);
}

std::span<const std::string_view> Descriptor::content_security_hashes(std::string_view /*page_key*/) const {
  return script_hashes;
}

Result<std::string> decode(const StoredValue& value) {
  // The packer records each file's size, so the whole file is decoded in one call into its final buffer.
  std::string out(value.decoded_size, '\0');
  std::size_t written = out.size();
  auto result = BrotliDecoderDecompress(value.size, value.bytes, &written, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("decode asset", "invalid Brotli stream");
  // A stream shorter than the recorded size still decodes with success and would leave zero bytes
  // at the tail of `out`.
  if (written != value.decoded_size) return fail("decode asset", "size differs from the table");
  return out;
}

}  // namespace ovaro::config::assets
