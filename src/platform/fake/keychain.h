#pragma once
// Keychain doubles: in memory (scriptable with the faults real keyrings have), or backed by a JSON file so
// that a headless run can be started again with the same secrets.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/keychain.h"

namespace ovaro::platform::fake {

// How a store goes wrong in a real keyring.
enum class StoreFault {
  Refuses,            // answers the error and keeps nothing: a locked keyring, a read-only folder, a full disk
  FailsAfterWriting,  // keeps the item and answers the error: a reply of the keyring service that timed out
  HoldsUnwritten,     // answers the error, yet hands out the item until the process ends: a file keyring that
                      // could not write its file keeps the item in memory
};

class MemoryKeychain : public Keychain {
 public:
  KeychainResult<std::string> get(std::string_view service, std::string_view account) override;
  KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  KeychainResult<void> remove(std::string_view service, std::string_view account) override;

  // From now on every call fails with this error (none: behave normally again).
  void fail_with(std::optional<KeychainError> error);
  // From now on removals alone fail with this error, as a keyring that reads and writes but will not delete.
  void fail_removals_with(std::optional<KeychainError> error);
  // From now on stores go wrong as `fault` says, answering `error` (none: behave normally again).
  void fault_stores(std::optional<StoreFault> fault, KeychainError error = {KeychainFailure::Other, "locked"});
  // From now on every call answers only after `delay`, as a keyring service that is slow to reply.
  void answer_after(std::chrono::milliseconds delay);
  std::optional<std::string> peek(std::string_view account) const;
  std::size_t writes() const;

 protected:
  using Items = std::map<std::string, std::string, std::less<>>;
  // Writes the items where they outlive the process; the cause when that fails.
  virtual std::optional<std::string> persist(const Items&) { return std::nullopt; }

  mutable std::mutex mutex_;
  Items items_;  // keyed by "service\naccount"
  std::optional<KeychainError> failure_;
  std::optional<KeychainError> removal_failure_;
  std::optional<StoreFault> store_fault_;
  KeychainError store_error_;
  std::chrono::milliseconds delay_{0};
  std::size_t writes_ = 0;

 private:
  void answer_late() const;
};

// The items in a JSON file. A file it cannot write fails the store, yet the item stays in memory for the
// rest of the process, as a file keyring does.
class FileKeychain : public MemoryKeychain {
 public:
  explicit FileKeychain(std::filesystem::path file);

 protected:
  std::optional<std::string> persist(const Items& items) override;

 private:
  std::filesystem::path file_;
};

}  // namespace ovaro::platform::fake
