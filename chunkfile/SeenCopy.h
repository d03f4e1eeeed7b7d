// SeenCopy: a file range copied inside the system while a second reader hands its bytes over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using BytesSeen = std::function<void(const char* data, size_t count)>;

// Copies count bytes from offset in `from` to `to` (emptied, or with append behind what it
// holds) through the platform's file copy, while a thread reads the same bytes and hands them
// to seen in order: one pass over the data in this process, and no copy through its memory.
// writeBack as for CopyFileRange. Answers the bytes copied, or -1 as CopyFileRange does; seenAll tells whether every one of
// count bytes reached seen.
int64_t CopySeen(const std::string& from, uint64_t offset, uint64_t count, const std::string& to, bool append,
                 bool writeBack, const BytesSeen& seen, bool& seenAll);
