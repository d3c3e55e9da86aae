#pragma once
// What a release signature's trusted comment claims: "file:<name> version:<version>", among other
// "key:value" words that are ignored (such as a signing time). The feed itself is unsigned, so only this
// comment ties a signed artefact to the version the feed offers: without it an older signed release
// could be offered as a newer one and installed over the running one.
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::updater {

// Succeeds when the comment names exactly `file` and `version` (a leading "v" on either version is
// dropped). Fails with "the signature's trusted comment names no file", "… names no version",
// "the signature is for file \"<a>\", not \"<b>\"" or "the signature is for version <a>, not <b>".
Status check_claim(std::string_view comment, std::string_view file, std::string_view version);

// The last path segment of a download address, without its query or fragment.
std::string file_name_of(std::string_view url);

}  // namespace ovaro::updater
