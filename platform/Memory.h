// Zeroed memory blocks from the system, for tables and arenas that hold many small things.
#pragma once

#include <cstddef>

// At least bytes of zeroed, writable memory, or null. A large block comes straight from the
// system, where it may be backed by large pages: a list of 100,000 records then costs a few
// page faults instead of thousands. Freed with the same size.
void* AllocateZeroedBlock(size_t bytes);
void FreeZeroedBlock(void* block, size_t bytes);
