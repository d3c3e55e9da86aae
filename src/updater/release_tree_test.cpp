// The release tree the build installs, packed the way scripts/package packs it, installed by the updater
// over an older tree from a local HTTPS feed.
#include <gtest/gtest.h>

#include "platform/fake/app.h"
#include "testing/shell.h"
#include "updater/update_fixture.h"
#include "updater/updates.h"

namespace ovaro::updater {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseTree, ThePackedInstallTreeIsAcceptedAndItsProgramRuns) {
  ovaro::testing::TempDir dir;
  const auto stage = dir / "stage";
  const auto install = dir / "apps/ovaro-student";
  ASSERT_EQ(std::system(("cmake --install '" OVARO_BINARY_DIR "' --prefix '" + stage.string() + "' > '" +
                         (dir / "install.log").string() + "' 2>&1")
                            .c_str()),
            0)
      << base::read_file(dir / "install.log").value_or("");
  ASSERT_TRUE(fs::is_regular_file(stage / "bin/ovaro-student"));
  EXPECT_EQ(base::read_file(stage / "share/ovaro-student/update-key.pub"),
            base::read_file(OVARO_SOURCE_DIR "/config/update-key.pub"));
  const auto artefact = dir / "release.tar.gz";
  ASSERT_EQ(std::system(("tar --sort=name --owner=0 --group=0 --numeric-owner -C '" + stage.string() + "' -czf '" +
                         artefact.string() + "' .")
                            .c_str()),
            0);

  testing::install_tree(install, "old");
  testing::HttpsFeed feed(dir.path());
  auto key = *signer::generate();
  auto bytes = *base::read_file(artefact);
  feed.set_artefact(bytes);
  feed.offer("99.0.0", testing::base64_of(*signer::sign(key, bytes, {.trusted_comment = testing::claim("99.0.0")})));
  platform::fake::FakeApp app;
  Installs installs;
  auto done = installs.install_update(app, {.endpoint = feed.url("/latest.json"),
                                            .pubkey = testing::base64_of(signer::public_key_file(key)),
                                            .app_version = built_in().app_version,
                                            .install_dir = install,
                                            .ca_file = feed.ca_file()});
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(app.restart_requested());
  EXPECT_EQ(testing::snapshot(install), testing::snapshot(stage));
  // Without a display the program stops with its own message, which shows it runs. Its single-instance
  // guard gets a runtime folder of its own, so that it cannot reach a program this test did not start.
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  auto said =
      ovaro::testing::shell_output("env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" + (dir / "runtime").string() +
                                   "' '" + (install / "bin/ovaro-student").string() + "' 2>&1");
  EXPECT_NE(said.find("Ovaro Student"), std::string::npos) << said;
}

}  // namespace
}  // namespace ovaro::updater
