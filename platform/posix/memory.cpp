/* Kernel memory blocks, the graphics interface's local blocks and its string
 * copy. A request for zero bytes is granted a block of its own. */
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exports.h"
#include "large_block.h"

namespace {

constexpr unsigned kLocalKnownFlags = LMEM_ZEROINIT; /* LMEM_FIXED is 0 */

size_t at_least_one(size_t size) { return size == 0 ? 1 : size; }

}  // namespace

namespace vexkern {

/* A large block starts on a page: the system copies a file's bytes into a
 * buffer whose start is not aligned to 32 bytes several times more slowly on
 * some machines. A very large one is backed by huge pages where the system
 * offers them, which saves most of the page faults of filling it. */
void *allocate_block(size_t size) {
    if (size < kAlignedBlockSize) {
        return std::malloc(at_least_one(size));
    }
    void *block = nullptr;
    if (posix_memalign(&block, kPageSize, size) != 0) {
        return nullptr;
    }
    if (size >= kHugeBlockSize) {
        const auto start = reinterpret_cast<uintptr_t>(block);
        const uintptr_t end = (start + size) & ~uintptr_t{kPageSize - 1};
        madvise(block, end - start, MADV_HUGEPAGE); /* only advice: not tested */
    }
    return block;
}

namespace {

size_t whole_pages(size_t size) { return (size + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

/* Fresh pages of the system are zero, so a large block needs no filling; its
 * pages are only faulted in when they are first touched. */
void *allocate_zeroed(size_t size) {
    if (size < kHugeBlockSize) {
        return std::calloc(1, at_least_one(size));
    }
    void *storage = mmap(nullptr, whole_pages(size), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (storage == MAP_FAILED) {
        return nullptr;
    }
    madvise(storage, whole_pages(size), MADV_HUGEPAGE); /* only advice: not tested */
    return storage;
}

void release_zeroed(void *storage, size_t size) {
    if (storage == nullptr) {
        return;
    }
    if (size < kHugeBlockSize) {
        std::free(storage);
        return;
    }
    munmap(storage, whole_pages(size));
}

}  // namespace vexkern

extern "C" {

void *VEX_CALL KrnMemAlloc(uint32_t size) { return vexkern::allocate_block(size); }

void VEX_CALL KrnMemFree(void *block) { std::free(block); }

HLOCAL VEX_CALL LocalAlloc(unsigned flags, uintptr_t bytes) {
    if ((flags & ~kLocalKnownFlags) != 0) {
        return nullptr;
    }
    const size_t size = at_least_one(static_cast<size_t>(bytes));
    return (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

HLOCAL VEX_CALL LocalFree(HLOCAL block) {
    std::free(block);
    return nullptr;
}

char *VEX_CALL lstrcpyA(char *destination, const char *source) {
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

}  // extern "C"
