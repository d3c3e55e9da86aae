#include "base/allocator.h"

#include <malloc.h>

namespace ovaro::base {

void return_large_blocks_to_system() {
  // Setting the limit also ends glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace ovaro::base
