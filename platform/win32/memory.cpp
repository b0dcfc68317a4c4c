/* Kernel memory blocks from the process heap. A request for zero bytes is
 * granted a block of its own. */
#include <cstdint>

#include "kernel_api.h"

extern "C" {

void *VEX_CALL KrnMemAlloc(uint32_t size) {
    return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void VEX_CALL KrnMemFree(void *block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // extern "C"
