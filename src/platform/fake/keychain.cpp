#include "platform/fake/keychain.h"

#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/json.h"

namespace ovaro::platform::fake {
namespace {

std::string item_key(std::string_view service, std::string_view account) {
  return std::string(service) + "\n" + std::string(account);
}

}  // namespace

void MemoryKeychain::answer_late() const {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = delay_;
  }
  // Outside the lock: a slow keyring does not hold up the other callers' answers.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

KeychainResult<std::string> MemoryKeychain::get(std::string_view service, std::string_view account) {
  answer_late();
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find(item_key(service, account));
  if (it == items_.end()) return std::unexpected(KeychainError{KeychainFailure::NotFound, "no such item"});
  return it->second;
}

KeychainResult<void> MemoryKeychain::set(std::string_view service, std::string_view account, std::string_view secret) {
  answer_late();
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (store_fault_ == StoreFault::Refuses) return std::unexpected(store_error_);
  items_[item_key(service, account)] = std::string(secret);
  ++writes_;
  if (store_fault_ == StoreFault::HoldsUnwritten) return std::unexpected(store_error_);
  if (auto unwritten = persist(items_)) return std::unexpected(KeychainError{KeychainFailure::Other, *unwritten});
  if (store_fault_ == StoreFault::FailsAfterWriting) return std::unexpected(store_error_);
  return {};
}

KeychainResult<void> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  answer_late();
  std::lock_guard lock(mutex_);
  if (failure_ || removal_failure_) return std::unexpected(failure_ ? *failure_ : *removal_failure_);
  if (items_.erase(item_key(service, account)) == 0)
    return std::unexpected(KeychainError{KeychainFailure::NotFound, "no such item"});
  if (auto unwritten = persist(items_)) return std::unexpected(KeychainError{KeychainFailure::Other, *unwritten});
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

void MemoryKeychain::fault_stores(std::optional<StoreFault> fault, KeychainError error) {
  std::lock_guard lock(mutex_);
  store_fault_ = fault;
  store_error_ = std::move(error);
}

void MemoryKeychain::answer_after(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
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

std::optional<std::string> FileKeychain::persist(const Items& items) {
  base::json::Json out = base::json::Json::object();
  for (const auto& [key, value] : items) out[key] = value;
  auto part = file_;
  part += ".part";
  if (auto written = base::write_file(part, base::json::dump(out)); !written) return written.error();
  std::error_code renamed;
  std::filesystem::rename(part, file_, renamed);
  if (renamed) return renamed.message();
  return std::nullopt;
}

}  // namespace ovaro::platform::fake
