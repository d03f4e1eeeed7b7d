// The catalog's line syntax, shared by the catalog reader and updtool lint.
#include "catalog/CatalogSyntax.h"

#include "MoxDepot/Utilities.h"

#include <cctype>
#include <cstring>

namespace {

// Cuts one catalog line into tokens and judges the values they hold. The token functions differ
// only in the flag and separator list they hand to Next, and they all move the caller's cursor, so
// the keyword has to be taken before its value. The encoding functions work earlier, on the whole
// copy, so that the tokens are cut from UTF-8.
const char* const kSemicolon[] = {";", nullptr};
const char* const kComma[] = {",", nullptr};
const char* const kNone[] = {nullptr};

// The token points into the line's own text: copy what must outlast it before the line is filled
// again.
CatalogToken Next(MoxStrCursor& line, int flags, const char* const* separators) {
    int length = 0;
    int at = line.NextTokenAt(flags, separators, length);
    CatalogToken token;
    token.text = line.Text() + at;
    token.length = length;
    return token;
}

}   // namespace

// CatalogKnownKey stops at the closing null. ReadEntry compares with its own literals, so a key
// added here must be added there too.
const char* const CATALOG_KEYS[] = {
        "ID:",    "name:",  "desc:",        "url:",        "deps:",    "size:",    "sha256:",
        "bytes:", "patch:", "patchsha256:", "patchbytes:", "rollout:", "channel:", nullptr};

const char* CatalogKnownKey(const CatalogToken& keyword) {
    for (int i = 0; CATALOG_KEYS[i]; ++i)
        if (keyword.length == static_cast<int>(std::strlen(CATALOG_KEYS[i])) &&
            TextIs(keyword.text, keyword.length, CATALOG_KEYS[i]))
            return CATALOG_KEYS[i];
    return nullptr;
}

CatalogToken CatalogKeyword(MoxStrCursor& line) { return Next(line, 0, kSemicolon); }

CatalogToken CatalogNumberToken(MoxStrCursor& line) { return Next(line, 0, kNone); }

CatalogToken CatalogTextToken(MoxStrCursor& line) { return Next(line, 1, kNone); }

std::string CatalogText(MoxStrCursor& line) {
    CatalogToken token = CatalogTextToken(line);
    return UnquotedText(token.text, token.length);
}

CatalogToken CatalogDepsItem(MoxStrCursor& line) { return Next(line, 0, kComma); }

CatalogEncoding CatalogEncodingOf(const char* head, size_t size, size_t& markLength) {
    markLength = 0;
    // Comparing with char literals works whether char is signed or not.
    if (size >= 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF') {
        markLength = 3;
        return CatalogEncoding::Utf8Mark;
    }
    if (size >= 2 && head[0] == '\xFF' && head[1] == '\xFE') {
        markLength = 2;
        return CatalogEncoding::Utf16Le;
    }
    if (size >= 2 && head[0] == '\xFE' && head[1] == '\xFF') {
        markLength = 2;
        return CatalogEncoding::Utf16Be;
    }
    // Empty input and UTF-16 without a mark end here too, with markLength 0.
    return CatalogEncoding::Utf8;
}

const char* CatalogEncodingName(CatalogEncoding encoding) {
    switch (encoding) {
    case CatalogEncoding::Utf8Mark: return "UTF-8 with a byte-order mark";
    case CatalogEncoding::Utf16Le: return "UTF-16 LE";
    case CatalogEncoding::Utf16Be: return "UTF-16 BE";
    default: return "UTF-8";
    }
}

// Appends to out without clearing it.
size_t CatalogUtf16ToUtf8(const char* data, size_t size, bool bigEndian, std::string& out,
                          std::vector<size_t>* replacedAt) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    auto unit = [&](size_t at) -> uint32_t {
        return bigEndian ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at + 1] << 8 | bytes[at]);
    };
    size_t replaced = 0;
    // U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
    auto append = [&](uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    };
    auto replace = [&] {
        // Noted before the append, so the offset is that of the replacement's first byte.
        if (replacedAt) replacedAt->push_back(out.size());
        append(0xFFFD);
        ++replaced;
    };
    out.reserve(out.size() + size / 2 + size / 8);
    size_t at = 0;
    for (; at + 1 < size; at += 2) {
        uint32_t code = unit(at);
        // A high half in the last whole unit has no partner to read and is replaced below.
        if (code >= 0xD800 && code <= 0xDBFF && at + 3 < size) {
            uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        // Only this unit is replaced; the one after it is read afresh in the next round.
        if (code >= 0xD800 && code <= 0xDFFF)
            replace();
        else
            append(code);
    }
    if (at < size) replace();
    return replaced;
}

bool CatalogLanguageKey(const CatalogToken& keyword, const char* base, std::string& code) {
    const int baseLength = static_cast<int>(std::strlen(base));
    // At least one letter between "base." and ":".
    if (keyword.length < baseLength + 3 || keyword.text[keyword.length - 1] != ':') return false;
    if (!TextIs(keyword.text, baseLength, base) || keyword.text[baseLength] != '.') return false;
    // The 2 stands for the dot and the colon: "name.de:" has 8 characters, less 4 and 2 leaves
    // "de".
    code.assign(keyword.text + baseLength + 1, static_cast<size_t>(keyword.length - baseLength - 2));
    return true;
}

bool CatalogByteCount(const std::string& text, int64_t& value) {
    // Nineteen digits always fit in 64 unsigned bits, so stoull cannot throw; leading zeros count
    // towards the limit.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        // Keeps out the signs and leading spaces that stoull would accept.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    unsigned long long number = std::stoull(text);
    // Still needed, as 9999999999999999999 has 19 digits but exceeds the signed range.
    if (number > 0x7FFFFFFFFFFFFFFFull) return false;
    value = static_cast<int64_t>(number);
    return true;
}

int16_t CatalogRolloutPercent(const std::string& text) {
    int64_t value = 0;
    // "007" gives 7, but "0100" is refused for its length.
    if (!CatalogByteCount(text, value) || text.size() > 3 || value > 100) return -2;
    return static_cast<int16_t>(value);
}
