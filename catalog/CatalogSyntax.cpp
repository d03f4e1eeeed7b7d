// The catalog's line syntax, shared by the catalog reader and updtool lint.
#include "catalog/CatalogSyntax.h"

#include "MoxDepot/Utilities.h"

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
