#include "network/asset_gate.h"

namespace ovaro::network {

Result<RichTextAsset> AssetGate::fetch(service::Services& services, std::string_view key) {
  const Place place(places_);
  return fetch_rich_text_asset(services, key);
}

Result<std::string> AssetGate::fetch_written(service::Services& services, std::string_view key) {
  const Place place(places_);
  auto asset = fetch_rich_text_asset(services, key);
  if (!asset) return fail(std::move(asset.error()));
  return written_json(*asset);
}

}  // namespace ovaro::network
