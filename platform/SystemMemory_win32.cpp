// SystemMemory on Windows: committed virtual memory.
#include "platform/SystemMemory.h"

#include <windows.h>

void* TakeSystemBlock(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void GiveSystemBlock(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

// The process heap gives blocks this large back as they are freed.
void ReturnLargeBlocksAtOnce() {}
