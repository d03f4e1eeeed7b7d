// TagId: the chunk file format's named tag constants; each takes its id from the one before it.
#pragma once

#include <cstdint>

class TagId {
public:
    static const int32_t NEXT = -666;   // "one more than the tag constructed just before"

    // The name only documents the tag. Construction order is declaration order, so the
    // constants must not be read by another file's static initialisers.
    TagId(const char* name, int32_t id);

    operator int32_t() const { return id; }
    int32_t Id() const { return id; }

private:
    int32_t id;
};

// TagWord bits around the 29-bit tag id.
const uint32_t TAG_HAS_CHILDREN = 0x80000000u;
const uint32_t TAG_KIND_MASK = 0x60000000u;
const uint32_t TAG_ID_MASK = 0x1FFFFFFFu;
const uint32_t TAG_KIND_INT = 0x20000000u;
const uint32_t TAG_KIND_WORD = 0x40000000u;
const uint32_t TAG_KIND_TEXT = 0x60000000u;

// A 32-bit value as chunk files hold them (least significant byte first): a header's tag word
// and length, an int chunk's value.
inline uint32_t ChunkWord(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
}

#define MOX_MARKER(name, value)
#define MOX_TAG(name) extern const TagId name;
#include "chunkfile/TagList.inc"
#undef MOX_MARKER
#undef MOX_TAG
