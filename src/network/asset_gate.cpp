#include "network/asset_gate.h"

#include "network/rich_text.h"

namespace ovaro::network {

Result<std::string> AssetGate::fetch_written(sync::Services& services, std::string_view key) {
  places_.acquire();
  struct Place {
    std::counting_semaphore<>& places;
    ~Place() { places.release(); }
  } place{places_};
  auto asset = fetch_rich_text_asset(services, key);
  if (!asset) return fail(std::move(asset.error()));
  return written_json(*asset);
}

}  // namespace ovaro::network
