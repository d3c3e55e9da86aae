#pragma once
// Secrets kept by the user's keyring, addressed by service and account. A lookup tells three outcomes
// apart, because only a missing item may ever be replaced by a new secret.
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::platform {

inline constexpr std::string_view kKeychainService = "ovaro-student";

enum class KeychainFailure { NotFound, Refused, Other };

struct KeychainError {
  KeychainFailure kind;
  std::string text;
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual KeychainResult<std::string> get(std::string_view service, std::string_view account) = 0;
  virtual KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removing an item that does not exist answers NotFound.
  virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace ovaro::platform
