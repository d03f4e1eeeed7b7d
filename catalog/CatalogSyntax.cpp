// The catalog's line syntax, shared by the catalog reader and updtool lint.
#include "catalog/CatalogSyntax.h"

#include "MoxDepot/Utilities.h"

#include <cctype>

const char* const CATALOG_KEYS[] = {"ID:", "name:", "desc:", "url:", "deps:", "size:", "sha256:", "bytes:", nullptr};

MoxStr CatalogKeyword(MoxStr& line) { return line.NextToken(0, ";"); }

MoxStr CatalogNumberToken(MoxStr& line) { return line.NextToken(0, ""); }

MoxStr CatalogTextToken(MoxStr& line) { return line.NextToken(1, ""); }

std::string CatalogText(MoxStr& line) {
    MoxStr token = CatalogTextToken(line);
    Unquote(token);
    return token.Str();
}

MoxStr CatalogDepsItem(MoxStr& line) { return line.NextToken(0, ","); }

bool CatalogByteCount(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    unsigned long long number = std::stoull(text);
    if (number > 0x7FFFFFFFFFFFFFFFull) return false;
    value = static_cast<int64_t>(number);
    return true;
}
