// Bzip2Decoder: one bzip2 stream decoded as its bytes arrive (libbz2), for zip entries of method 12.
#pragma once

#include <cstddef>

class Bzip2Decoder {
public:
    enum Result { BZIP2_MORE, BZIP2_END, BZIP2_BROKEN };

    Bzip2Decoder() = default;
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
    ~Bzip2Decoder();

    // False when the library could not set up (no memory).
    bool Begin();
    // Takes bytes from in (advanced past what was used, inLeft counted down) and writes up to
    // outSize decoded bytes to out, got of them. BZIP2_END once the stream's end mark is read,
    // BZIP2_BROKEN for data that is no bzip2 stream; more input is wanted while it says
    // BZIP2_MORE with nothing written.
    Result Decode(const char*& in, size_t& inLeft, char* out, size_t outSize, size_t& got);

private:
    void* stream = nullptr;
    bool ended = false;
};
