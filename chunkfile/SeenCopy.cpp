// SeenCopy: the platform's file copy with a reader thread beside it.
#include "chunkfile/SeenCopy.h"

#include "chunkfile/BlockBuffer.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace {
const uint64_t READ_BLOCK = 1u << 20;
}

int64_t CopySeen(const std::string& from, uint64_t offset, uint64_t count, const std::string& to, bool append,
                 bool writeBack, const BytesSeen& seen, bool& seenAll) {
    seenAll = false;
    std::thread reader([&] {
        std::ifstream in(from.c_str(), std::ios::in | std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        BlockBuffer block(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(count, 1), READ_BLOCK)));
        uint64_t left = count;
        while (left > 0 && in) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.Size()));
            in.read(block.Data(), static_cast<std::streamsize>(piece));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            seen(block.Data(), static_cast<size_t>(got));
            left -= static_cast<uint64_t>(got);
        }
        seenAll = left == 0;
    });
    int64_t copied = CopyFileRange(from, offset, count, to, append, writeBack);
    reader.join();
    return copied;
}
