#include "base/ids.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <random>

namespace ovaro::base {
namespace {

// The crypto generator fails only when the system entropy source is gone. An id must still be produced
// and only has to be unique, so the fallback is a generator seeded from every varying source at hand.
void fill_fallback(unsigned char* out, std::size_t count) {
  static std::atomic<std::uint64_t> calls{0};
  std::seed_seq seed{static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                     static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
                     calls.fetch_add(1, std::memory_order_relaxed), reinterpret_cast<std::uintptr_t>(&count)};
  std::mt19937_64 generator(seed);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(generator());
}

}  // namespace

Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  // RAND_bytes takes an int count; ask in pieces so that huge requests are not cut short.
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(out + done, static_cast<int>(piece)) != 1) return fail("random bytes unavailable");
    done += piece;
  }
  return bytes;
}

std::string uuid_v4() {
  std::array<unsigned char, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) fill_fallback(raw.data(), raw.size());
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // variant 10xx (RFC 4122)

  return uuid_text(raw);
}

std::string uuid_text(const std::array<unsigned char, 16>& bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace ovaro::base
