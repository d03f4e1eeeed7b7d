// Bzip2Decoder: libbz2's stream decoder behind a call that takes what it is given.
#include "installer/Bzip2Decoder.h"

#include <bzlib.h>

#include <climits>
#include <new>

Bzip2Decoder::~Bzip2Decoder() {
    bz_stream* bz = static_cast<bz_stream*>(stream);
    if (bz) BZ2_bzDecompressEnd(bz);
    delete bz;
}

bool Bzip2Decoder::Begin() {
    bz_stream* bz = new (std::nothrow) bz_stream();
    if (!bz) return false;
    // The stream was value-initialised, so its allocation hooks are null and libbz2 falls back on
    // malloc and free.
    if (BZ2_bzDecompressInit(bz, 0, 0) != BZ_OK) {
        delete bz;
        return false;
    }
    stream = bz;
    return true;
}

Bzip2Decoder::Result Bzip2Decoder::Decode(const char*& in, size_t& inLeft, char* out, size_t outSize, size_t& got) {
    got = 0;
    bz_stream* bz = static_cast<bz_stream*>(stream);
    // libbz2 answers a call made after the end mark with a sequence error, so a repeated call must
    // stop here or it would look broken.
    if (ended) return BZIP2_END;
    if (!bz) return BZIP2_BROKEN;
    // The library counts in unsigned int: larger amounts go in parts.
    unsigned inPart = inLeft > UINT_MAX ? UINT_MAX : static_cast<unsigned>(inLeft);
    unsigned outPart = outSize > UINT_MAX ? UINT_MAX : static_cast<unsigned>(outSize);
    bz->next_in = const_cast<char*>(in);
    bz->avail_in = inPart;
    bz->next_out = out;
    bz->avail_out = outPart;
    int result = BZ2_bzDecompress(bz);
    in += inPart - bz->avail_in;
    // avail_in now holds what was not used: of 1000 bytes offered with 200 left over, in moves on
    // by 800 and inLeft falls by 800.
    inLeft -= inPart - bz->avail_in;
    got = outPart - bz->avail_out;
    if (result == BZ_STREAM_END) {
        ended = true;
        return BZIP2_END;
    }
    // Running out of memory inside the library also ends as BZIP2_BROKEN.
    return result == BZ_OK ? BZIP2_MORE : BZIP2_BROKEN;
}
