// Materials kept for offline reading: kept and read back as they were, private, replaced whole, refused
// when their id, version or bytes are not acceptable, and never reached through a planted link.
#include "db/kept/materials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "testing/temp_dir.h"

namespace ovaro::db::kept::materials {
namespace {

const std::string kPdf = base::base64_encode("%PDF-1.4\n\x00\xff binary\n%%EOF");

// The permission bits alone, without the file type. A failed stat is reported here and leaves the
// zeroed info, so the caller's comparison with a real mode fails as well.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(KeptMaterials, AreReadBackAsKeptPrivateAndReplacedWhole) {
  ovaro::testing::TempDir data;
  auto none = get_kept_material(data.path(), "mat_1");
  ASSERT_TRUE(none);
  // The Result succeeded, as asserted above; this looks at the optional inside it.
  EXPECT_FALSE(*none) << "nothing kept yet";
  ASSERT_TRUE(keep_material(data.path(), "mat_1", "2026-12-01T09:00:00Z", kPdf));
  auto kept = get_kept_material(data.path(), "mat_1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->version, "2026-12-01T09:00:00Z");
  EXPECT_EQ((*kept)->data_base64, kPdf);
  EXPECT_EQ(mode_of(kept_materials_dir(data.path())), 0700u);
  EXPECT_EQ(mode_of(kept_materials_dir(data.path()) / "mat_1"), 0600u);

  // The second file is six bytes, a line feed and "newer", so anything left over from the first
  // copy would show in the bytes read back. The empty version also proves that a line feed at
  // position 0 is accepted.
  ASSERT_TRUE(keep_material(data.path(), "mat_1", "", base::base64_encode("newer")));
  kept = get_kept_material(data.path(), "mat_1");
  EXPECT_EQ((*kept)->version, "");
  EXPECT_EQ((*kept)->data_base64, base::base64_encode("newer"));
  EXPECT_FALSE(*get_kept_material(data.path(), "mat_2"));

  ASSERT_TRUE(remove_kept_materials(data.path()));
  EXPECT_FALSE(std::filesystem::exists(kept_materials_dir(data.path())));
  // With the whole folder gone, a read still answers none and not an error.
  EXPECT_FALSE(*get_kept_material(data.path(), "mat_1"));
  EXPECT_TRUE(remove_kept_materials(data.path())) << "nothing left to remove is no fault";
}

// The copy kept first is the witness: every refused call runs against the same data directory, and
// version "v1" must still be there after the last.
TEST(KeptMaterials, RefusesWhatItCannotKeepAndKeepsTheOlderCopy) {
  ovaro::testing::TempDir data;
  ASSERT_TRUE(keep_material(data.path(), "mat_1", "v1", kPdf));
  struct Case {
    std::string id;
    std::string version;
    std::string data;
    std::string error;
  };
  // Each case breaks one rule and keeps the others, so the error names the check that refused it.
  // The last text is (22369621 + 2) * 4 = 89478492 characters, which the estimate counts as
  // 67108869 bytes, two over the 67108867 it allows, so it is refused before decoding.
  const Case cases[] = {
      {"", "v2", kPdf, "invalid id: materialId"},
      {"..", "v2", kPdf, "invalid id: materialId"},
      {"../mat_1", "v2", kPdf, "invalid id: materialId"},
      {"mat_1", "v2\nforged", kPdf, "keep_material: version holds a control character"},
      {"mat_1", std::string(kMaxVersionBytes + 1, 'v'), kPdf, "keep_material: version too long"},
      {"mat_1", "v2", "not base64!", "keep_material: invalid Base64: "},
      {"mat_1", "v2", std::string((kMaxBytes / 3 + 2) * 4, 'A'), "keep_material: file too large (over 64 MiB)"},
  };
  for (const auto& c : cases) {
    auto kept = keep_material(data.path(), c.id, c.version, c.data);
    ASSERT_FALSE(kept) << c.error;
    // Compared by its beginning, because the Base64 error goes on with the decoder's own cause.
    EXPECT_TRUE(kept.error().starts_with(c.error)) << kept.error();
  }
  EXPECT_EQ((*get_kept_material(data.path(), "mat_1"))->version, "v1");
  // Reading checks the id by the same rule as keeping, so a separator in it is refused before any
  // path is opened.
  EXPECT_EQ(get_kept_material(data.path(), "a/b").error(), "invalid id: materialId");
}

// The link points at a real, writable folder, so a call that followed it would succeed and leave a
// file there.
TEST(KeptMaterials, ALinkPlantedForTheFolderLeadsNowhere) {
  ovaro::testing::TempDir data;
  ovaro::testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), kept_materials_dir(data.path()));
  EXPECT_EQ(keep_material(data.path(), "mat_1", "v1", kPdf).error(), "keep_material: path outside data directory");
  EXPECT_EQ(get_kept_material(data.path(), "mat_1").error(), "get_kept_material: path outside data directory");
  // The refusal has to come before anything is written, not only be reported.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  ASSERT_TRUE(remove_kept_materials(data.path()));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.path())) << "the link goes, not what it pointed at";
}

}  // namespace
}  // namespace ovaro::db::kept::materials
