// The tag constants, defined in one file so that they number themselves in declaration order.
#include "chunkfile/TagId.h"

namespace {
int32_t nextTagId = 0;   // constant-initialised, so it is ready before the first tag
}

TagId::TagId(const char*, int32_t value) : id(value == NEXT ? nextTagId : value) { nextTagId = id + 1; }

// Markers have no name of their own; they only set where the next group starts.
#define MOX_MARKER(name, value) static const TagId name##Marker("", value);
#define MOX_TAG(name) const TagId name(#name, TagId::NEXT);
#include "chunkfile/TagList.inc"
#undef MOX_MARKER
#undef MOX_TAG
