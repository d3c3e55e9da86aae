#include "platform/linux/keychain.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

// libsecret's file backend, in a keyring file of this test's own: the user's keyring is never touched.
class SecretKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PATH", (dir / "keyring").c_str(), 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
  }
  testing::TempDir dir;
};

TEST_F(SecretKeychainTest, StoresReadsAndRemovesByServiceAndAccount) {
  auto keychain = make_secret_keychain();
  auto missing = keychain->get("ovaro-test", "receipt_A");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, KeychainFailure::NotFound) << missing.error().text;

  ASSERT_TRUE(keychain->set("ovaro-test", "receipt_A", "{\"n\":1}"));
  ASSERT_TRUE(keychain->set("ovaro-test", "receipt_B", "other"));
  ASSERT_TRUE(keychain->set("ovaro-test", "receipt_A", "{\"n\":2}"));  // replaces
  EXPECT_EQ(keychain->get("ovaro-test", "receipt_A").value_or("?"), "{\"n\":2}");
  EXPECT_EQ(keychain->get("another-service", "receipt_A").error().kind, KeychainFailure::NotFound);

  ASSERT_TRUE(keychain->remove("ovaro-test", "receipt_A"));
  EXPECT_EQ(keychain->remove("ovaro-test", "receipt_A").error().kind, KeychainFailure::NotFound);
  EXPECT_EQ(keychain->get("ovaro-test", "receipt_B").value_or("?"), "other");
}

// The backend is chosen once per process, so this runs in a freshly started child of its own.
TEST(SecretKeychainUnreachable, NoSecretServiceIsAnErrorNotAMissingItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("SECRET_BACKEND", "service", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovaro-test-bus", 1);
        auto result = make_secret_keychain()->get("ovaro-test", "local_encryption_key");
        std::exit(!result && result.error().kind == KeychainFailure::Other ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovaro::platform::linux_
