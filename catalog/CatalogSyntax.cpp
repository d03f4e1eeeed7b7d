// The catalog's line syntax, shared by the catalog reader and updtool lint.
#include "catalog/CatalogSyntax.h"

#include "MoxDepot/Utilities.h"

#include <cctype>
#include <cstring>

namespace {

// Cuts tokens out of a catalog line and checks the values that need more than cutting. The token
// functions share one helper and differ only in their separators and in the flag for quoted mode.
// They work on the caller's cursor, so a line's keyword has to be taken before its value.
const char* const kSemicolon[] = {";", nullptr};
const char* const kComma[] = {",", nullptr};
const char* const kNone[] = {nullptr};

CatalogToken Next(MoxStrCursor& line, int flags, const char* const* separators) {
    int length = 0;
    int at = line.NextTokenAt(flags, separators, length);
    CatalogToken token;
    // The token points into the cursor's own text and copies nothing, so it must not outlive that
    // text.
    token.text = line.Text() + at;
    token.length = length;
    return token;
}

}   // namespace

const char* const CATALOG_KEYS[] = {"ID:",     "name:",  "desc:",  "url:",         "deps:",       "size:",
                                    "sha256:", "bytes:", "patch:", "patchsha256:", "patchbytes:", nullptr};

CatalogToken CatalogKeyword(MoxStrCursor& line) { return Next(line, 0, kSemicolon); }

CatalogToken CatalogNumberToken(MoxStrCursor& line) { return Next(line, 0, kNone); }

CatalogToken CatalogTextToken(MoxStrCursor& line) { return Next(line, 1, kNone); }

std::string CatalogText(MoxStrCursor& line) {
    CatalogToken token = CatalogTextToken(line);
    return UnquotedText(token.text, token.length);
}

CatalogToken CatalogDepsItem(MoxStrCursor& line) { return Next(line, 0, kComma); }

bool SkipByteOrderMark(std::istream& in) {
    std::istream::pos_type start = in.tellg();
    char head[3] = {};
    in.read(head, sizeof head);
    if (in.gcount() == 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF') return true;
    // A stream shorter than three bytes has set its fail bit by now, and seekg would do nothing
    // until that is cleared.
    in.clear();
    in.seekg(start);
    return false;
}

bool CatalogLanguageKey(const CatalogToken& keyword, const char* base, std::string& code) {
    const int baseLength = static_cast<int>(std::strlen(base));
    // At least one letter between "base." and ":".
    if (keyword.length < baseLength + 3 || keyword.text[keyword.length - 1] != ':') return false;
    if (!TextIs(keyword.text, baseLength, base) || keyword.text[baseLength] != '.') return false;
    // For "name.de:" and base "name" this takes 8 - 4 - 2 = 2 characters from offset 5, "de". When
    // the answer is false, code keeps its old value.
    code.assign(keyword.text + baseLength + 1, static_cast<size_t>(keyword.length - baseLength - 2));
    return true;
}

bool CatalogByteCount(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    // At most 19 digits get here, and 9999999999999999999 still fits 64 unsigned bits, so stoull
    // cannot throw for range.
    unsigned long long number = std::stoull(text);
    if (number > 0x7FFFFFFFFFFFFFFFull) return false;
    value = static_cast<int64_t>(number);
    return true;
}
