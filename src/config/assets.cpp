#include "config/assets.h"

#include "config/asset_lookup.h"
#include "config/asset_table.h"

namespace ovaro::config::assets {

std::optional<Response> serve(std::string_view request_path) {
  const Descriptor& table = embedded();
  auto key = resolve_key(request_path, [&table](std::string_view k) { return table.find(k) != nullptr; });
  if (!key) return std::nullopt;
  // Decoded per request and handed over: the table keeps only the compressed bytes.
  auto body = table.get(*key);
  if (!body) return std::nullopt;
  Response response;
  response.mime = mime_type(*key, *body);
  response.body = std::move(*body);
  return response;
}

}  // namespace ovaro::config::assets
