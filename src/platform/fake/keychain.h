#pragma once
// Keychain doubles: in memory (scriptable to refuse or fail), or backed by a JSON file so that a
// headless run can be started again with the same secrets.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/keychain.h"

namespace ovaro::platform::fake {

class MemoryKeychain : public Keychain {
 public:
  KeychainResult<std::string> get(std::string_view service, std::string_view account) override;
  KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  KeychainResult<void> remove(std::string_view service, std::string_view account) override;

  // From now on every call fails with this error (none: behave normally again).
  void fail_with(std::optional<KeychainError> error);
  // From now on removals alone fail with this error, as a keyring that reads and writes but will not delete.
  void fail_removals_with(std::optional<KeychainError> error);
  std::optional<std::string> peek(std::string_view account) const;
  std::size_t writes() const;

 protected:
  using Items = std::map<std::string, std::string, std::less<>>;
  virtual void persist(const Items&) {}

  mutable std::mutex mutex_;
  Items items_;  // keyed by "service\naccount"
  std::optional<KeychainError> failure_;
  std::optional<KeychainError> removal_failure_;
  std::size_t writes_ = 0;
};

class FileKeychain : public MemoryKeychain {
 public:
  explicit FileKeychain(std::filesystem::path file);

 protected:
  void persist(const Items& items) override;

 private:
  std::filesystem::path file_;
};

}  // namespace ovaro::platform::fake
