/* Kernel memory blocks, the graphics interface's local blocks and its string
 * copy. A request for zero bytes is granted a block of its own. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exports.h"

namespace {

constexpr unsigned kLocalKnownFlags = LMEM_ZEROINIT; /* LMEM_FIXED is 0 */

size_t at_least_one(size_t size) { return size == 0 ? 1 : size; }

} // namespace

extern "C" {

void *VEX_CALL KrnMemAlloc(uint32_t size) { return std::malloc(at_least_one(size)); }

void VEX_CALL KrnMemFree(void *block) { std::free(block); }

HLOCAL VEX_CALL LocalAlloc(unsigned flags, uintptr_t bytes)
{
    if ((flags & ~kLocalKnownFlags) != 0) {
        return nullptr;
    }
    const size_t size = at_least_one(static_cast<size_t>(bytes));
    return (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

HLOCAL VEX_CALL LocalFree(HLOCAL block)
{
    std::free(block);
    return nullptr;
}

char *VEX_CALL lstrcpyA(char *destination, const char *source)
{
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

} // extern "C"
