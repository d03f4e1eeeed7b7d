// SystemMemory: large blocks straight from the system, for pools that hold many small things.
#pragma once

#include <cstddef>

// A zeroed block of at least bytes, its pages made at once where the system can (Linux:
// MAP_POPULATE; one call instead of a page fault per page, which costs microseconds each on a
// virtual machine); null when there is none. Given back with the same size.
void* TakeSystemBlock(size_t bytes);
void GiveSystemBlock(void* block, size_t bytes);

// Large blocks freed by the process go back to the system at once, where its allocator would
// keep them for later (glibc keeps freed blocks of up to 32 MiB in each thread's arena): for a
// tool whose threads make and drop many blocks of megabytes, so that its peak is what it holds.
void ReturnLargeBlocksAtOnce();
