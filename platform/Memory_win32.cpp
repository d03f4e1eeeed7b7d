// Zeroed memory blocks: calloc for small ones, VirtualAlloc for large ones.
#include "platform/Memory.h"

#include <windows.h>

#include <cstdlib>

namespace {
const size_t LARGE = 1u << 20;   // from here on an allocation of its own
}

void* AllocateZeroedBlock(size_t bytes) {
    if (bytes < LARGE) return std::calloc(1, bytes ? bytes : 1);
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedBlock(void* block, size_t bytes) {
    if (!block) return;
    if (bytes < LARGE) {
        std::free(block);
        return;
    }
    VirtualFree(block, 0, MEM_RELEASE);
}
