// SeenCopy: a file range copied through this process, its bytes handed over on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using BytesSeen = std::function<void(const char* data, size_t count)>;

// Copies count bytes from offset in `from` to `to` (emptied, or with append behind what it
// holds): a thread reads them into a small ring of blocks and hands each to seen, in order,
// while this one writes them; one read of the data, and never more than the ring in memory.
// Without seen, the platform's file copy does it alone. writeBack as for CopyFileRange.
// Answers the bytes copied (fewer when `from` ends first or a write fails), or -1 when either
// file cannot be opened or `to` cannot be closed; seenAll tells whether every one of count
// bytes reached seen.
int64_t CopySeen(const std::string& from, uint64_t offset, uint64_t count, const std::string& to, bool append,
                 bool writeBack, const BytesSeen& seen, bool& seenAll);
