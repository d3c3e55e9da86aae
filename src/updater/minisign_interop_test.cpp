// The signature format checked against Debian's own minisign tool, both ways: what our signer makes it
// verifies, and what it signs our check accepts. A fault shared by our signer and our check would pass
// every other test; it cannot pass these.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/file.h"
#include "testing/temp_dir.h"
#include "updater/minisign.h"
#include "updater/signer.h"

namespace ovaro::updater {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1 < /dev/null").c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(MinisignTool, VerifiesWhatOurSignerMakes) {
  ovaro::testing::TempDir dir;
  auto key = *signer::generate();
  const std::string content = "a release artefact\n";
  ASSERT_TRUE(base::write_file(dir / "artefact", content));
  ASSERT_TRUE(base::write_file(dir / "key.pub", signer::public_key_file(key)));
  for (bool prehashed : {true, false}) {
    auto signature = *signer::sign(key, content, {.prehashed = prehashed, .trusted_comment = "file:artefact"});
    ASSERT_TRUE(base::write_file(dir / "artefact.minisig", signature));
    const auto verify = "minisign -V -p " + quoted(dir / "key.pub") + " -m " + quoted(dir / "artefact");
    EXPECT_EQ(run(verify), 0) << (prehashed ? "ED" : "Ed");
    // And it refuses what our check refuses.
    ASSERT_TRUE(base::write_file(dir / "artefact", content + "!"));
    EXPECT_NE(run(verify), 0) << (prehashed ? "ED" : "Ed");
    ASSERT_TRUE(base::write_file(dir / "artefact", content));
  }
}

TEST(MinisignTool, OurCheckAcceptsWhatItSigns) {
  ovaro::testing::TempDir dir;
  const auto pub = dir / "key.pub", secret = dir / "key.sec", artefact = dir / "artefact";
  ASSERT_EQ(run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(secret)), 0)
      << "is minisign installed (scripts/setup)?";
  const std::string content(100000, 'r');
  ASSERT_TRUE(base::write_file(artefact, content));
  auto key = minisign::parse_public_key(base::base64_encode(*base::read_file(pub)));
  ASSERT_TRUE(key) << key.error();
  // Its default signs the BLAKE2b digest ("ED"); -l makes the plain kind ("Ed").
  for (const char* legacy : {"", " -l"}) {
    ASSERT_EQ(run("minisign -S" + std::string(legacy) + " -s " + quoted(secret) + " -m " + quoted(artefact) +
                  " -t 'release 1'"),
              0);
    auto signature = minisign::parse_signature(base::base64_encode(*base::read_file(dir / "artefact.minisig")));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, *legacy == '\0');
    ASSERT_TRUE(signature->trusted);
    EXPECT_EQ(signature->trusted->comment, "release 1");
    EXPECT_TRUE(minisign::verify(*key, *signature, content)) << legacy;
    EXPECT_FALSE(minisign::verify(*key, *signature, content + "x")) << legacy;
  }
}

}  // namespace
}  // namespace ovaro::updater
