/*
 * Packs a small build folder, written afresh for each test, and checks the resulting table against
 * the bytes that went in. The fixture keeps a copy of what it writes, so streams can be decoded
 * and compared by key without reading the disk again. The tests cover key order, sharing of equal
 * contents, the order of script hashes, the joined blob with its path in the generated source, and
 * the two refusals.
 */
#include "asset_pack.h"

#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/base64.h"
#include "base/digest.h"
#include "testing/temp_dir.h"

namespace ovaro::tools {
namespace {

using ::testing::ElementsAre;

std::string decoded(const PackedValue& value) {
  std::string out(value.decoded_size, '\0');
  // The decoder reads this as the room in the buffer and overwrites it with the length written,
  // hence the comparison afterwards. The empty file passes with 0 both ways.
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(value.stream.size(), reinterpret_cast<const std::uint8_t*>(value.stream.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(size, value.decoded_size);
  return out;
}

std::string hash_of(std::string_view bytes) { return "'sha256-" + base::base64_encode(base::sha256_raw(bytes)) + "'"; }

// A small build folder: route pages with one shared content, scripts whose keys sort differently with and
// without letter case, nested folders, an empty file and a file that does not compress.
class AssetPackTest : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& relative, const std::string& bytes) {
    auto path = dir_ / relative;
    // An output stream creates the file but not its folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    // Keyed without the leading slash that the packer puts before its keys; the lookup strips it
    // with substr(1).
    files_[relative.generic_string()] = bytes;
  }

  void SetUp() override {
    page_ = "<!doctype html><title>Ovaro Student</title><script type=module src=/assets/a.js></script>";
    std::string noise;
    // The product is unsigned and wraps, and the cast keeps its bits 13 to 20, so every run writes
    // the same bytes.
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
    write("index.html", page_);
    write("settings/about.html", page_);
    write("assessments.html", page_);
    write("assets/a.js", "export const a = 1;\n");
    write("assets/B.js", "export const b = 2;\n");
    write("assets/c.mjs", "export const c = 3;\n");
    write("Assets2/Z.js", "export const z = 4;\n");
    write("assets/style.css", "body{margin:0}");
    write("empty.txt", "");
    write("images/noise.bin", noise);
  }

  testing::TempDir dir_;
  std::string page_;
  std::map<std::string, std::string> files_;
};

TEST_F(AssetPackTest, EveryFileIsOneStreamUnderItsUrlPathAndIdenticalFilesShareOne) {
  // Workers may finish in any order, but each fills the slot of its own content, so the indices
  // stay fixed.
  auto pack = pack_folder(dir_.path(), 3);
  ASSERT_TRUE(pack) << pack.error();

  std::vector<std::string> keys;
  for (const auto& file : pack->files) keys.push_back(file.key);
  EXPECT_THAT(
      keys, ElementsAre("/Assets2/Z.js", "/assessments.html", "/assets/B.js", "/assets/a.js", "/assets/c.mjs",
                        "/assets/style.css", "/empty.txt", "/images/noise.bin", "/index.html", "/settings/about.html"));

  for (const auto& file : pack->files) {
    // Stops the test before a bad index is used on the next line.
    ASSERT_LT(file.value, pack->values.size());
    EXPECT_EQ(decoded(pack->values[file.value]), files_.at(file.key.substr(1))) << file.key;
  }
  // 10 files, 8 distinct contents: the three pages share one stored value.
  EXPECT_EQ(pack->values.size(), 8u);
  // Positions in the key order above: 1 is /assessments.html, 8 is /index.html, 9 is
  // /settings/about.html.
  EXPECT_EQ(pack->files[1].value, pack->files[8].value);
  EXPECT_EQ(pack->files[8].value, pack->files[9].value);
}

TEST_F(AssetPackTest, ScriptHashesFollowTheKeysWithoutRegardToLetterCase) {
  auto pack = pack_folder(dir_.path(), 1);
  ASSERT_TRUE(pack) << pack.error();
  // Byte order would put "/Assets2/Z.js" first and "/assets/B.js" before "/assets/a.js".
  EXPECT_THAT(pack->script_hashes, ElementsAre(hash_of(files_["assets/a.js"]), hash_of(files_["assets/B.js"]),
                                               hash_of(files_["assets/c.mjs"]), hash_of(files_["Assets2/Z.js"])));
  // Two quotes, the 7 characters of "sha256-" and 44 of Base64 for 32 bytes make 53.
  for (const auto& hash : pack->script_hashes) EXPECT_EQ(hash.size(), 53u);
}

// The generated table finds a value by the summed sizes of those before it, so the blob must keep
// their order.
TEST_F(AssetPackTest, BlobHoldsTheStreamsInOrder) {
  auto pack = pack_folder(dir_.path(), 2);
  ASSERT_TRUE(pack) << pack.error();
  std::string expected;
  for (const auto& value : pack->values) expected += value.stream;
  EXPECT_EQ(blob_of(*pack), expected);
  // The generated source names the blob file, so that the assembler includes exactly it.
  EXPECT_NE(table_source(*pack, "/build/x/asset_table_data.bin").find(R"(.incbin \"/build/x/asset_table_data.bin\")"),
            std::string::npos);
}

TEST_F(AssetPackTest, RefusesAFolderWithoutIndexOrNoFolderAtAll) {
  // The other files remain, so only the check for the index can fail.
  std::filesystem::remove(dir_ / "index.html");
  auto pack = pack_folder(dir_.path(), 2);
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), "pack " + dir_.path().string() + ": no index.html");

  auto missing = pack_folder(dir_ / "missing", 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "pack " + (dir_ / "missing").string() + ": not a folder");
}

}  // namespace
}  // namespace ovaro::tools
