#pragma once
// The release feed ("latest.json"): the newest release's version ("version", or "name"), optional
// "notes" and "pub_date", and the artefact's "url", "signature" and optional "size" (bytes), either under
// "platforms" keyed by target name or at the top level. Everything in it is untrusted until the
// artefact's signature holds; the size only bounds the download.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::updater::feed {

// This build's target name in the feed.
inline constexpr std::string_view kTarget = "linux-x86_64";
// The most a feed may hold: a few hundred bytes is what one is.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{64} * 1024;
// The most an artefact may hold, and the download's limit when the feed states no size.
inline constexpr std::uint64_t kMaxArtefactBytes = std::uint64_t{512} << 20;

struct Release {
  std::string version;  // as the feed wrote it, without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;                   // Base64 of the minisign signature file
  std::uint64_t size = kMaxArtefactBytes;  // the stated size, or the most any artefact may have
};

Result<Release> parse(std::string_view body, std::string_view target = kTarget);

// A semantic version: major.minor.patch, an optional "-" pre-release and "+" build part (a leading "v"
// is allowed). Ordered by the semantic-versioning rules; the build part does not count.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return std::is_eq(*this <=> other); }
};

Result<Version> parse_version(std::string_view text);

// Only https addresses are fetched: a feed or an artefact over plain HTTP could be swapped on the way.
bool is_https(std::string_view url);

}  // namespace ovaro::updater::feed
