#pragma once
// How the program's allocator treats large blocks, set once at start.
namespace ovaro::base {

// Blocks of 1 MiB and more get mappings of their own, unmapped as soon as they are freed. Replies and
// answers of many MiB (rich-text assets, service lists) pass through many threads; glibc's default raises
// this limit as large blocks are freed, after which such blocks come from each thread's arena and stay
// with it: forty large images left the program holding 1.9 GB long after they had been answered.
void return_large_blocks_to_system();

}  // namespace ovaro::base
