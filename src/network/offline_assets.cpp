#include "network/offline_assets.h"

#include <ranges>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/kept/assets.h"
#include "network/state.h"

namespace ovaro::network {
namespace {

// The kept answer, or none; a store that cannot be read is logged and counts as none, so that the
// service's own failure is what the page hears.
std::optional<std::string> kept_copy(db::DbState& db, std::string_view key) {
  auto kept = db::kept::assets::kept_answer(db, key);
  if (!kept) {
    base::log_line("RichText", kept.error());
    return std::nullopt;
  }
  return std::move(*kept);
}

Status keep_one(AssetGate& gate, db::DbState& db, service::Services& services, const std::string& key) {
  auto refreshed = db::kept::assets::refresh_asset(db, key);
  if (!refreshed) return fail(refreshed.error());
  if (*refreshed) return {};
  // Offline each request would only wait for its time limit.
  if (QUALITY.load() == kOffline) return fail("the network is offline");
  // Held until the image is kept: a sign-out meanwhile waits, and its wipe comes after the store.
  auto lease = services.session_fence().enter();
  if (!lease) return fail("not authenticated");
  // Through the gate the page's images come through, so that keeping holds no more at once than showing.
  auto answer = gate.fetch_written(services, key);
  if (!answer) return fail(answer.error());
  if (lease->ended()) return fail("the student signed out");
  return db::kept::assets::keep_asset(db, key, *answer);
}

}  // namespace

Result<std::size_t> keep_rich_text_assets(AssetGate& gate, db::DbState& db, service::Services& services,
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

namespace {

// `fetch`'s answer, or the kept one (through `from_kept`) while the network is offline or the service
// does not give the image. Without a kept copy the service's failure stands.
template <class Fetch, class FromKept>
auto answer_or_kept(db::DbState* db, std::string_view key, Fetch fetch, FromKept from_kept) -> decltype(fetch()) {
  const bool usable = db != nullptr && !base::trim_space(key).empty();
  // Offline, a request would only wait for its time limit before the kept copy is answered.
  if (usable && QUALITY.load() == kOffline) {
    if (auto kept = kept_copy(*db, key)) return from_kept(std::move(*kept));
  }
  auto answer = fetch();
  if (answer || !usable) return answer;
  if (auto kept = kept_copy(*db, key)) return from_kept(std::move(*kept));
  return answer;
}

// A kept answer ({"dataUrl":"data:<type>;base64,<bytes>","contentType":...}) as the asset it was written from.
Result<RichTextAsset> asset_of_answer(std::string_view answer) {
  auto parsed = base::json::parse(answer);
  if (!parsed) return fail("kept rich-text asset", parsed.error());
  auto type = base::json::text_of(base::json::member(*parsed, "contentType"));
  auto url = base::json::text_of(base::json::member(*parsed, "dataUrl"));
  constexpr std::string_view kMarker = ";base64,";
  const auto at = url ? url->find(kMarker) : std::string::npos;
  if (!type || at == std::string::npos) return fail("kept rich-text asset: not a data URL");
  auto bytes = base::base64_decode(std::string_view(*url).substr(at + kMarker.size()));
  if (!bytes) return fail("kept rich-text asset", bytes.error());
  return RichTextAsset{std::move(*type), std::move(*bytes)};
}

}  // namespace

Result<std::string> rich_text_answer(AssetGate& gate, db::DbState* db, service::Services& services,
                                     std::string_view key) {
  return answer_or_kept(
      db, key, [&] { return gate.fetch_written(services, key); },
      [](std::string kept) -> Result<std::string> { return kept; });
}

Result<RichTextAsset> rich_text_bytes(AssetGate& gate, db::DbState* db, service::Services& services,
                                      std::string_view key) {
  return answer_or_kept(
      db, key, [&] { return gate.fetch(services, key); }, asset_of_answer);
}

}  // namespace ovaro::network
