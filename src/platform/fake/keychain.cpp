#include "platform/fake/keychain.h"

#include "base/file.h"
#include "base/json.h"
#include "base/local_store.h"

namespace ovaro::platform::fake {
namespace {

std::string item_key(std::string_view service, std::string_view account) {
  return std::string(service) + "\n" + std::string(account);
}

}  // namespace

KeychainResult<std::string> MemoryKeychain::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find(item_key(service, account));
  if (it == items_.end()) return std::unexpected(KeychainError{KeychainFailure::NotFound, "no such item"});
  return it->second;
}

KeychainResult<void> MemoryKeychain::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  items_[item_key(service, account)] = std::string(secret);
  ++writes_;
  persist(items_);
  return {};
}

KeychainResult<void> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_ || removal_failure_) return std::unexpected(failure_ ? *failure_ : *removal_failure_);
  if (items_.erase(item_key(service, account)) == 0)
    return std::unexpected(KeychainError{KeychainFailure::NotFound, "no such item"});
  persist(items_);
  return {};
}

void MemoryKeychain::fail_with(std::optional<KeychainError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void MemoryKeychain::fail_removals_with(std::optional<KeychainError> error) {
  std::lock_guard lock(mutex_);
  removal_failure_ = std::move(error);
}

std::optional<std::string> MemoryKeychain::peek(std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(item_key(kKeychainService, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeychain::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

FileKeychain::FileKeychain(std::filesystem::path file) : file_(std::move(file)) {
  auto bytes = base::read_file(file_);
  if (!bytes) return;
  auto parsed = base::json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return;
  for (const auto& [key, value] : parsed->items())
    if (value.is_string()) items_[key] = value.get<std::string>();
}

void FileKeychain::persist(const Items& items) {
  base::json::Json out = base::json::Json::object();
  for (const auto& [key, value] : items) out[key] = value;
  base::local_store::write_file_atomically(file_, base::json::dump(out));
}

}  // namespace ovaro::platform::fake
