// Zeroed memory blocks: calloc for small ones, anonymous mappings (large pages asked for) for large ones.
#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {

const size_t LARGE = 1u << 20;    // from here on a mapping of its own
const size_t HUGE_PAGE = 2u << 20;

size_t Mapped(size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

}  // namespace

void* AllocateZeroedBlock(size_t bytes) {
    if (bytes < LARGE) return std::calloc(1, bytes ? bytes : 1);
    const size_t size = Mapped(bytes);
    // Mapped with room to spare, then trimmed to a large-page boundary at both ends.
    void* raw = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + size + HUGE_PAGE;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);   // a hint; refused is fine
#endif
    return reinterpret_cast<void*>(aligned);
}

void FreeZeroedBlock(void* block, size_t bytes) {
    if (!block) return;
    if (bytes < LARGE) {
        std::free(block);
        return;
    }
    munmap(block, Mapped(bytes));
}
