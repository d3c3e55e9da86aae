#include "network/offline_assets.h"

#include <ranges>

#include "base/log.h"
#include "base/utf8.h"
#include "db/kept_assets.h"
#include "network/state.h"

namespace ovaro::network {
namespace {

// The kept answer, or none; a store that cannot be read is logged and counts as none, so that the
// service's own failure is what the page hears.
std::optional<std::string> kept_copy(db::DbState& db, std::string_view key) {
  auto kept = db::kept_assets::kept_answer(db, key);
  if (!kept) {
    base::log_line("RichText", kept.error());
    return std::nullopt;
  }
  return std::move(*kept);
}

Status keep_one(AssetGate& gate, db::DbState& db, sync::Services& services, const std::string& key) {
  auto refreshed = db::kept_assets::refresh_asset(db, key);
  if (!refreshed) return fail(refreshed.error());
  if (*refreshed) return {};
  // Offline each request would only wait for its time limit.
  if (QUALITY.load() == kOffline) return fail("the network is offline");
  // Through the gate the page's images come through, so that keeping holds no more at once than showing.
  auto answer = gate.fetch_written(services, key);
  if (!answer) return fail(answer.error());
  return db::kept_assets::keep_asset(db, key, *answer);
}

}  // namespace

Result<std::size_t> keep_rich_text_assets(AssetGate& gate, db::DbState& db, sync::Services& services,
                                          const std::vector<std::string>& keys) {
  std::optional<std::string> first_failure;
  std::size_t kept = 0;
  for (const auto& key : keys | std::views::take(kKeysAtOnce)) {
    if (auto done = keep_one(gate, db, services, key); !done) {
      if (!first_failure) first_failure = "keep_rich_text_assets: " + key + ": " + done.error();
    } else {
      ++kept;
    }
  }
  if (first_failure) return fail(std::move(*first_failure));
  return kept;
}

Result<std::string> rich_text_answer(AssetGate& gate, db::DbState* db, sync::Services& services, std::string_view key) {
  const bool usable = db != nullptr && !base::trim_space(key).empty();
  // Offline, a request would only wait for its time limit before the kept copy is answered.
  if (usable && QUALITY.load() == kOffline) {
    if (auto kept = kept_copy(*db, key)) return std::move(*kept);
  }
  auto answer = gate.fetch_written(services, key);
  if (answer || !usable) return answer;
  if (auto kept = kept_copy(*db, key)) return std::move(*kept);
  return answer;
}

}  // namespace ovaro::network
