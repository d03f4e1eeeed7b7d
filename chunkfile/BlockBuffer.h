// BlockBuffer: a page-aligned buffer for block copies; the kernel copies into aligned memory much faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class BlockBuffer {
public:
    static const size_t ALIGNMENT = 4096;

    explicit BlockBuffer(size_t size) : raw(new char[size + ALIGNMENT]), size(size) {
        uintptr_t at = reinterpret_cast<uintptr_t>(raw.get());
        data = raw.get() + (ALIGNMENT - at % ALIGNMENT) % ALIGNMENT;
    }
    char* Data() { return data; }
    size_t Size() const { return size; }

private:
    std::unique_ptr<char[]> raw;
    char* data;
    size_t size;
};
