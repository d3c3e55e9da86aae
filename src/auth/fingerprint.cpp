#include "auth/fingerprint.h"

#include "auth/session.h"
#include "base/digest.h"
#include "base/ids.h"

namespace ovaro::auth {
namespace {

Result<std::string> machine_id(platform::Keychain& keychain) {
  auto entry = session_entry(keychain, kMachineIdAccount);
  auto stored = entry.get();
  if (stored) return std::move(*stored);
  if (stored.error().kind != platform::KeychainFailure::NotFound)
    return fail("keychain read machine_id", stored.error().text);
  std::string created = base::uuid_v4();
  if (auto saved = entry.set(created); !saved) return fail("keychain store machine_id", saved.error().text);
  return created;
}

}  // namespace

Result<SignedDeviceFingerprint> get_device_fingerprint(platform::Keychain& keychain, platform::SystemInfo& system,
                                                       std::string_view key) {
  DeviceFingerprint raw;
  raw.cpu_count = system.cpu_count();
  raw.memory_mb = system.total_memory_bytes() >> 20;
  raw.os_name = system.os_name().value_or("") + " " + system.os_version().value_or("");
  auto id = machine_id(keychain);
  if (!id) return fail(id.error());
  raw.machine_id = std::move(*id);
  std::string signature = base::hmac_sha256_hex(key, signed_message(raw));
  return SignedDeviceFingerprint{std::move(raw), std::move(signature)};
}

std::string signed_message(const DeviceFingerprint& raw) {
  return std::to_string(raw.cpu_count) + ":" + std::to_string(raw.memory_mb) + ":" + raw.os_name + ":" + raw.machine_id;
}

base::json::Ordered to_json(const SignedDeviceFingerprint& fingerprint) {
  base::json::Ordered raw = base::json::Ordered::object();
  raw["cpuCount"] = fingerprint.raw.cpu_count;
  raw["memoryMb"] = fingerprint.raw.memory_mb;
  raw["osName"] = fingerprint.raw.os_name;
  raw["machineId"] = fingerprint.raw.machine_id;
  base::json::Ordered out = base::json::Ordered::object();
  out["raw"] = std::move(raw);
  out["signature"] = fingerprint.signature;
  return out;
}

}  // namespace ovaro::auth
