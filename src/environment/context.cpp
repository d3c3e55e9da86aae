#include "environment/context.h"

#include <openssl/rand.h>

#include <random>

namespace ovaro::environment {

std::uint64_t secure_random() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) == 1) return value;
  // OpenSSL's generator could not be seeded: the kernel's is the next best source.
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace ovaro::environment
