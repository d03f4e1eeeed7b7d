// SystemMemory on POSIX: anonymous mappings.
#include "platform/SystemMemory.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

void* TakeSystemBlock(size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void GiveSystemBlock(void* block, size_t bytes) {
    if (block) munmap(block, bytes);
}

void ReturnLargeBlocksAtOnce() {
#ifdef __GLIBC__
    // Blocks of 1 MiB and more are mappings of their own, unmapped when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
