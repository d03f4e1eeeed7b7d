// The catalog's line syntax: how a line's keyword and a key's value are cut from the line.
// The catalog reader and updtool lint both read through these, so lint judges what the reader reads.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

// A token where it lies in its line: a catalog of 100,000 entries is read without a string
// made for every word.
struct CatalogToken {
    const char* text = "";
    int length = 0;
    bool IsEmpty() const { return length == 0; }
    // Without case; the word is a literal, so most keywords are told apart by their length alone.
    template <size_t N>
    bool Is(const char (&word)[N]) const {
        return length == static_cast<int>(N - 1) && TextIs(text, length, word);
    }
    std::string Str() const { return std::string(text, static_cast<size_t>(length)); }
};

// The keyword at the start of any line (separator ";", not quoted).
CatalogToken CatalogKeyword(MoxStrCursor& line);
// The value token of "ID:", "sha256:" and "bytes:" (no separators, not quoted).
CatalogToken CatalogNumberToken(MoxStrCursor& line);
// The value token of "name:", "desc:", "url:", "size:" (no separators, quoted mode), still quoted.
CatalogToken CatalogTextToken(MoxStrCursor& line);
// That token with its quotes removed: the text the reader keeps.
std::string CatalogText(MoxStrCursor& line);
// The next item of a "deps:" line (separator ","); an empty token or "," names no update.
CatalogToken CatalogDepsItem(MoxStrCursor& line);

// Skips the UTF-8 byte-order mark that some editors write before a catalog's first line, which
// would otherwise run into its first keyword; true when there was one.
bool SkipByteOrderMark(std::istream& in);

// The value of "bytes:": decimal digits only, at most 2^63 - 1.
bool CatalogByteCount(const std::string& text, int64_t& value);

// Whether the keyword is "name.LANG:" or "desc.LANG:" (base "name" or "desc"); code then holds
// LANG as written ("de", "pt-BR"). Readers of old ignore such keys as unknown.
bool CatalogLanguageKey(const CatalogToken& keyword, const char* base, std::string& code);

// The keywords an entry understands, in the reader's spelling; keywords compare without case.
extern const char* const CATALOG_KEYS[];
