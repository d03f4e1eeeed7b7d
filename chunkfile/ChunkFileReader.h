// Empty: ChunkWord moved to chunkfile/TagId.h; kept only until PackageStream.cpp stops including it.
#pragma once

#include "chunkfile/TagId.h"
