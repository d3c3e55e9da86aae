#pragma once
// The signed description of this machine that the sign-in page sends along: processors, memory, the
// operating system and a random machine id kept in the keychain item "machine_id", signed with
// HMAC-SHA256 under the fingerprint key (a setting).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/keychain.h"
#include "platform/system_info.h"

namespace ovaro::auth {

struct DeviceFingerprint {
  std::uint64_t cpu_count = 0;
  std::uint64_t memory_mb = 0;  // bytes >> 20
  std::string os_name;          // "<name> <version>", an unknown part empty
  std::string machine_id;
};

struct SignedDeviceFingerprint {
  DeviceFingerprint raw;
  std::string signature;  // 64 lowercase hex digits
};

// Creates the machine id on first use. Errors: "keychain read machine_id: <cause>",
// "keychain store machine_id: <cause>".
Result<SignedDeviceFingerprint> get_device_fingerprint(platform::Keychain& keychain, platform::SystemInfo& system,
                                                       std::string_view key);

// "cpuCount:memoryMb:osName:machineId", the text that is signed.
std::string signed_message(const DeviceFingerprint& raw);

base::json::Ordered to_json(const SignedDeviceFingerprint& fingerprint);

}  // namespace ovaro::auth
