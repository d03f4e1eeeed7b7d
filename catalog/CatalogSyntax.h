// The catalog's line syntax: how a line's keyword and a key's value are cut from the line.
// The catalog reader and updtool lint both read through these, so lint judges what the reader reads.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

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

// How a catalog's bytes are written, as its first bytes tell: editors save UTF-8, some with a
// byte-order mark, or UTF-16 with one (Notepad's "Unicode").
enum class CatalogEncoding { Utf8, Utf8Mark, Utf16Le, Utf16Be };

// The encoding that the first bytes of a catalog name; markLength is the length of the
// byte-order mark, which is no part of the text.
CatalogEncoding CatalogEncodingOf(const char* head, size_t size, size_t& markLength);

// "UTF-8", "UTF-8 with a byte-order mark", "UTF-16 LE", "UTF-16 BE".
const char* CatalogEncodingName(CatalogEncoding encoding);

// UTF-16 text (after its mark) as the UTF-8 the reader reads. A surrogate without its other
// half, or a last odd byte, is no character: it becomes U+FFFD, and replacedAt (when given)
// gets its offset in out. The number of replacements is returned.
size_t CatalogUtf16ToUtf8(const char* data, size_t size, bool bigEndian, std::string& out,
                          std::vector<size_t>* replacedAt = nullptr);

// The value of "bytes:": decimal digits only, at most 2^63 - 1.
bool CatalogByteCount(const std::string& text, int64_t& value);

// The value of "rollout:": a whole percentage, 0 to 100, in decimal digits; -2 for anything else
// (an entry whose share cannot be read is offered to nobody rather than to everybody).
int16_t CatalogRolloutPercent(const std::string& text);

// Whether the keyword is "name.LANG:" or "desc.LANG:" (base "name" or "desc"); code then holds
// LANG as written ("de", "pt-BR"). Readers of old ignore such keys as unknown.
bool CatalogLanguageKey(const CatalogToken& keyword, const char* base, std::string& code);

// The keywords an entry understands, in the reader's spelling; keywords compare without case.
extern const char* const CATALOG_KEYS[];
// The entry of CATALOG_KEYS that the keyword is (without case); null for any other keyword.
const char* CatalogKnownKey(const CatalogToken& keyword);
