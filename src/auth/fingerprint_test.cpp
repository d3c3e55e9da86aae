#include "auth/fingerprint.h"

#include <gtest/gtest.h>

#include "platform/fake/keychain.h"
#include "platform/fake/system_info.h"
#include "testing/temp_db.h"

namespace ovaro::auth {
namespace {

using platform::KeychainError;
using platform::KeychainFailure;

constexpr const char* kKey = "eUDFq18qz4wxehN6cnahRnSn74EPHMugc5TQhjxa6tm5";

struct Fingerprint : ::testing::Test {
  platform::fake::MemoryKeychain keychain;
  platform::fake::FakeSystemInfo system;  // 8 processors, 16 GiB, "Debian GNU/Linux" "12"
};

TEST_F(Fingerprint, TheFirstCallCreatesAMachineIdThatLaterCallsKeep) {
  auto first = get_device_fingerprint(keychain, system, kKey);
  ASSERT_TRUE(first) << first.error();
  const std::string& id = first->raw.machine_id;
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(keychain.peek("machine_id"), id);

  auto second = get_device_fingerprint(keychain, system, kKey);
  EXPECT_EQ(second->raw.machine_id, id);
  EXPECT_EQ(second->signature, first->signature);
  EXPECT_EQ(second->signature.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(second->signature.size(), 64u);
}

TEST_F(Fingerprint, SignsTheFourValuesJoinedByColonsUnderTheKey) {
  ASSERT_TRUE(keychain.set("ovaro-student", "machine_id", "machine-1"));  // any stored text is used as it is
  auto signed_print = get_device_fingerprint(keychain, system, kKey);
  ASSERT_TRUE(signed_print);
  EXPECT_EQ(signed_message(signed_print->raw), "8:16384:Debian GNU/Linux 12:machine-1");
  // HMAC-SHA256 of that message under the key, computed independently.
  EXPECT_EQ(signed_print->signature, "5f853483d49461fd2e20773a9f6534298625257196d8a8e0c998f1f4c41d12c4");
  EXPECT_EQ(base::json::dump(to_json(*signed_print)),
            R"({"raw":{"cpuCount":8,"memoryMb":16384,"osName":"Debian GNU/Linux 12","machineId":"machine-1"},)"
            R"("signature":"5f853483d49461fd2e20773a9f6534298625257196d8a8e0c998f1f4c41d12c4"})");
  EXPECT_NE(get_device_fingerprint(keychain, system, std::string(44, 'k'))->signature, signed_print->signature);
}

TEST_F(Fingerprint, MemoryIsWholeMebibytesAndUnknownSystemPartsStayEmpty) {
  struct Case {
    std::uint64_t memory;
    std::optional<std::string> name, version;
    std::uint64_t mb;
    std::string os;
  };
  const Case cases[] = {
      {17'179'869'184, "Debian", "12", 16384, "Debian 12"},
      {17'179'869'183, "Debian", std::nullopt, 16383, "Debian "},
      {1'048'575, std::nullopt, "12", 0, " 12"},
  };
  for (const auto& c : cases) {
    system.set_machine(4, c.memory, c.name, c.version);
    auto print = get_device_fingerprint(keychain, system, kKey);
    EXPECT_EQ(print->raw.memory_mb, c.mb);
    EXPECT_EQ(print->raw.os_name, c.os);
    EXPECT_EQ(print->raw.cpu_count, 4u);
  }
}

TEST_F(Fingerprint, KeychainFailuresAreNamedAndCreateNothing) {
  keychain.fail_with(KeychainError{KeychainFailure::Refused, "keyring is locked"});
  EXPECT_EQ(testing::error_of(get_device_fingerprint(keychain, system, kKey)),
            "keychain read machine_id: keyring is locked");
  // Found missing, then refused on the write.
  keychain.fail_with(KeychainError{KeychainFailure::NotFound, "cannot write"});
  EXPECT_EQ(testing::error_of(get_device_fingerprint(keychain, system, kKey)),
            "keychain store machine_id: cannot write");
  keychain.fail_with(std::nullopt);
  EXPECT_EQ(keychain.peek("machine_id"), std::nullopt);
}

}  // namespace
}  // namespace ovaro::auth
