#pragma once
// Rich-text images that stay readable offline: the pages ask for the images of what the student reads
// (a grade's questions and comments) to be kept in the encrypted store, and the asset command answers
// the kept copy while the service cannot give the image.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/handle.h"
#include "network/asset_gate.h"
#include "service/services.h"

namespace ovaro::network {

// The keys one call keeps at most; the rest are left out.
inline constexpr std::size_t kKeysAtOnce = 64;

// Fetches (through `gate`) and keeps each key not kept yet, one after another, and stamps those kept
// already. Every key is tried; answers how many are kept now. Errors: the first failure's text, as
// "keep_rich_text_assets: <key>: <cause>".
Result<std::size_t> keep_rich_text_assets(AssetGate& gate, db::DbState& db, service::Services& services,
                                          const std::vector<std::string>& keys);

// The asset command's answer: the service's, or the kept one while the network is offline or the
// service does not give the image. Without a kept copy the service's failure stands. `db` may be null
// (no database yet): nothing is kept then.
Result<std::string> rich_text_answer(AssetGate& gate, db::DbState* db, service::Services& services,
                                     std::string_view key);

// The same, as the asset's bytes for the pages' byte reads: a kept answer is read back into its type and bytes.
Result<RichTextAsset> rich_text_bytes(AssetGate& gate, db::DbState* db, service::Services& services,
                                      std::string_view key);

}  // namespace ovaro::network
