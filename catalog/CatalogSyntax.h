// The catalog's line syntax: how a line's keyword and a key's value are cut from the line.
// The catalog reader and updtool lint both read through these, so lint judges what the reader reads.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <cstdint>
#include <string>

// The keyword at the start of any line (separator ";", not quoted).
MoxStr CatalogKeyword(MoxStr& line);
// The value token of "ID:", "sha256:" and "bytes:" (no separators, not quoted).
MoxStr CatalogNumberToken(MoxStr& line);
// The value token of "name:", "desc:", "url:", "size:" (no separators, quoted mode), still quoted.
MoxStr CatalogTextToken(MoxStr& line);
// That token with its quotes removed: the text the reader keeps.
std::string CatalogText(MoxStr& line);
// The next item of a "deps:" line (separator ","); an empty token or "," names no update.
MoxStr CatalogDepsItem(MoxStr& line);

// The value of "bytes:": decimal digits only, at most 2^63 - 1.
bool CatalogByteCount(const std::string& text, int64_t& value);

// The keywords an entry understands, in the reader's spelling; keywords compare without case.
extern const char* const CATALOG_KEYS[];
