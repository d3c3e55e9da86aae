#include "asset_pack.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/base64.h"
#include "base/digest.h"

namespace ovaro::tools {
namespace fs = std::filesystem;

namespace {

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path.string(), "cannot open");
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("read " + path.string(), "read error");
  return bytes;
}

// Largest window and best quality: the cost is paid once per build, the size in every copy of the program.
Result<std::string> compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return fail("compress", "file too large");
  std::string stream(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(stream.data()))) {
    return fail("compress", "the encoder failed");
  }
  stream.resize(size);

  std::string back(bytes.size(), '\0');
  std::size_t decoded = back.size();
  auto result = BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &decoded,
                                        reinterpret_cast<std::uint8_t*>(back.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != bytes.size() || back != bytes) {
    return fail("compress", "the stream does not decode to the file");
  }
  return stream;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keys compared without regard to letter case; keys that differ only in case keep byte order.
bool less_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return ascii_lower(c); };
  if (std::ranges::lexicographical_compare(a, b, {}, lower, lower)) return true;
  if (std::ranges::lexicographical_compare(b, a, {}, lower, lower)) return false;
  return a < b;
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::string script_hash(std::string_view bytes) {
  return "'sha256-" + base::base64_encode(base::sha256_raw(bytes)) + "'";
}

// A C++ string literal of any bytes: printable ASCII as is, quote, backslash and line feed by their short
// escapes, everything else as a three-digit octal escape (which, unlike a hex escape, cannot swallow the
// character after it).
std::string cpp_literal(std::string_view text) {
  static constexpr char kOctal[] = "01234567";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += '\\';
      out += kOctal[(byte >> 6) & 7];
      out += kOctal[(byte >> 3) & 7];
      out += kOctal[byte & 7];
    }
  }
  return out + "\"";
}

// Compresses every value on up to `threads` threads; the first failure is the answer.
Result<std::vector<PackedValue>> compress_all(const std::vector<std::string>& contents,
                                              const std::vector<std::string>& first_keys, unsigned threads) {
  std::vector<Result<std::string>> streams(contents.size(), fail("compress", "not done"));
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    unsigned count = std::clamp<unsigned>(threads, 1, std::max<std::size_t>(contents.size(), 1));
    for (unsigned t = 0; t < count; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < contents.size(); i = next++) streams[i] = compress(contents[i]);
      });
    }
  }
  std::vector<PackedValue> values;
  values.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (!streams[i]) return fail(first_keys[i], streams[i].error());
    values.push_back({std::move(*streams[i]), contents[i].size()});
  }
  return values;
}

}  // namespace

Result<Pack> pack_folder(const fs::path& folder, unsigned threads) {
  const std::string step = "pack " + folder.string();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return fail(step, "not a folder");

  struct Source {
    std::string key;
    fs::path path;
  };
  std::vector<Source> sources;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) {
      sources.push_back({"/" + it->path().lexically_relative(folder).generic_string(), it->path()});
    }
  }
  if (error) return fail(step, error.message());
  std::ranges::sort(sources, {}, &Source::key);
  if (!std::ranges::binary_search(sources, std::string("/index.html"), {}, &Source::key)) {
    return fail(step, "no index.html");
  }

  Pack pack;
  std::vector<std::string> contents;    // each distinct content once
  std::vector<std::string> first_keys;  // the first key of each, for error texts
  std::unordered_map<std::string, std::uint32_t> value_of_digest;
  std::vector<std::pair<std::string, std::string>> scripts;  // key, hash
  for (auto& source : sources) {
    auto bytes = read_file(source.path);
    if (!bytes) return fail(step, bytes.error());
    if (is_script(source.key)) scripts.emplace_back(source.key, script_hash(*bytes));
    auto [it, added] =
        value_of_digest.try_emplace(base::sha256_raw(*bytes), static_cast<std::uint32_t>(contents.size()));
    if (added) {
      contents.push_back(std::move(*bytes));
      first_keys.push_back(source.key);
    }
    pack.files.push_back({std::move(source.key), it->second});
  }

  std::ranges::sort(scripts, less_ignoring_case, &std::pair<std::string, std::string>::first);
  for (auto& script : scripts) pack.script_hashes.push_back(std::move(script.second));

  auto values = compress_all(contents, first_keys, threads);
  if (!values) return fail(step, values.error());
  pack.values = std::move(*values);
  return pack;
}

std::string blob_of(const Pack& pack) {
  std::string blob;
  for (const auto& value : pack.values) blob += value.stream;
  return blob;
}

std::string table_source(const Pack& pack, const fs::path& blob_path) {
  std::string asm_path;
  for (char c : blob_path.string()) {
    if (c == '"' || c == '\\') asm_path += '\\';
    asm_path += c;
  }

  base::Sha256 blob_digest;
  for (const auto& value : pack.values) blob_digest.update(value.stream);

  std::string out =
      "// Generated by asset_packer from the front-end build; do not edit.\n"
      // The digest changes this source whenever the blob changes, so the object is rebuilt with it.
      "// blob sha256 " +
      blob_digest.finish_hex() +
      "\n"
      "#include \"config/asset_table.h\"\n\n"
      "// The stored values, one after the other, in read-only data straight from the blob file: a byte array\n"
      "// in source would cost the compiler many times the blob's size.\n"
      "asm(\".pushsection .rodata.ovaro_assets,\\\"a\\\",@progbits\\n\"\n"
      "    \".balign 16\\n\"\n"
      "    \".globl ovaro_asset_blob\\n\"\n"
      "    \".hidden ovaro_asset_blob\\n\"\n"
      "    \".type ovaro_asset_blob, @object\\n\"\n"
      "    \"ovaro_asset_blob:\\n\"\n"
      "    " +
      cpp_literal(".incbin \"" + asm_path + "\"\n") +
      "\n"
      "    \".size ovaro_asset_blob, . - ovaro_asset_blob\\n\"\n"
      "    \".popsection\\n\");\n\n"
      "extern \"C\" const unsigned char ovaro_asset_blob[];\n\n"
      "namespace ovaro::config::assets {\n"
      "namespace {\n\n"
      "constexpr StoredValue kValues[] = {\n";
  std::size_t offset = 0;
  for (const auto& value : pack.values) {
    out += "    {ovaro_asset_blob + " + std::to_string(offset) + ", " + std::to_string(value.stream.size()) + ", " +
           std::to_string(value.decoded_size) + "},\n";
    offset += value.stream.size();
  }
  out += "};\n\nconstexpr Entry kEntries[] = {\n";
  for (const auto& file : pack.files) {
    out += "    {" + cpp_literal(file.key) + ", " + std::to_string(file.value) + "},\n";
  }
  out += "};\n\n";
  if (pack.script_hashes.empty()) {
    out += "constexpr std::span<const std::string_view> kScriptHashes;\n\n";
  } else {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : pack.script_hashes) out += "    " + cpp_literal(hash) + ",\n";
    out += "};\n\n";
  }
  out +=
      "}  // namespace\n\n"
      "const Descriptor& embedded() {\n"
      "  static constexpr Descriptor kTable{kEntries, kValues, kScriptHashes};\n"
      "  return kTable;\n"
      "}\n\n"
      "}  // namespace ovaro::config::assets\n";
  return out;
}

}  // namespace ovaro::tools
