#pragma once
// Unpacks a release artefact (a gzip-compressed tar) into a fresh folder. Nothing may land outside it:
// absolute names, ".." steps, links whose target leaves the folder and hard links to names outside it
// are refused, as is anything but files, folders and links.
#include <filesystem>

#include "base/result.h"

namespace ovaro::updater {

// `into` must not exist yet; on failure it may hold part of the archive and is the caller's to remove.
Status unpack(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace ovaro::updater
