#pragma once
// Packs a front-end build folder into the embedded asset table: every file as one Brotli stream keyed by
// its URL path, identical contents stored once, and the content-security hashes of the scripts.
// Runs at build time only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovaro::tools {

struct PackedFile {
  std::string key;      // "/" + the path below the folder, "/" as separator
  std::uint32_t value;  // index into Pack::values
};

struct PackedValue {
  std::string stream;  // one complete Brotli stream
  std::size_t decoded_size;
};

struct Pack {
  std::vector<PackedFile> files;  // ascending by key, byte order
  std::vector<PackedValue> values;
  // "'sha256-<Base64>'" of every ".js" and ".mjs" file, ordered by key without regard to letter case.
  std::vector<std::string> script_hashes;
};

// Reads, compresses and checks every file of `folder` on up to `threads` threads. Each stream is decoded
// again and compared with the file, so that no broken stream reaches the program. The folder must hold
// "index.html": it is what every unknown path is answered with.
Result<Pack> pack_folder(const std::filesystem::path& folder, unsigned threads);

// The stored values one after the other, as the generated source includes them.
std::string blob_of(const Pack& pack);

// C++ source that defines ovaro::config::assets::embedded() over the table, with the blob file
// (written by blob_of) assembled into read-only data from `blob_path`.
std::string table_source(const Pack& pack, const std::filesystem::path& blob_path);

}  // namespace ovaro::tools
