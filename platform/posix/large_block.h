/* Memory blocks of the kernel library: small ones from the C library's heap,
 * large ones page-aligned and, when very large, on huge pages. */
#ifndef VEXKERN_LARGE_BLOCK_H
#define VEXKERN_LARGE_BLOCK_H

#include <cstddef>

namespace vexkern {

constexpr size_t kPageSize = 4096;
constexpr size_t kAlignedBlockSize = 64 * 1024;
constexpr size_t kHugeBlockSize = 4 * 1024 * 1024;

/* A block of `size` bytes (at least one), contents undefined, released with
 * std::free; null when it cannot be had. */
void *allocate_block(size_t size);

/* Zero-filled storage of `size` bytes, from the system directly when it is
 * large; released with release_zeroed. Null when it cannot be had. */
void *allocate_zeroed(size_t size);
void release_zeroed(void *storage, size_t size);

}  // namespace vexkern

#endif
