#pragma once
// SHA-256, HMAC-SHA-256 and hexadecimal text. "raw" results are the 32 digest bytes in a std::string;
// "hex" results are 64 lowercase hex digits.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_ctx_st;

namespace ovaro::base {

std::string sha256_raw(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_raw(std::string_view key, std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view bytes);

// Lowercase, two digits per byte.
std::string to_hex(std::string_view bytes);
// Digits in either case. Errors: "Odd number of hex digits", "Invalid hex symbol <byte>, offset <i>.".
Result<std::string> from_hex(std::string_view text);

// SHA-256 over data fed in pieces, for files too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed since construction or the previous finish; the object then starts over.
  std::string finish_raw();
  std::string finish_hex();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

}  // namespace ovaro::base
