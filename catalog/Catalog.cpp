// The update catalog reader: entries of the catalog copy become available records.
#include "catalog/Catalog.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"

#include "crypto/Sha256.h"

#include <cctype>
#include <fstream>

namespace {

// Lines are read with a cursor and their tokens taken apart where they lie: a catalog of
// 100,000 entries is read without a string made for every word.
const char* const kSemicolon[] = {";", nullptr};
const char* const kComma[] = {",", nullptr};
const char* const kNone[] = {nullptr};

struct Token {
    const char* text;
    int length;
};

Token Next(MoxStrCursor& line, int flags, const char* const* separators) {
    int length = 0;
    int at = line.NextTokenAt(flags, separators, length);
    return Token{line.Text() + at, length};
}

Token Keyword(MoxStrCursor& line) { return Next(line, 0, kSemicolon); }

std::string TextValue(MoxStrCursor& line) {
    Token token = Next(line, 1, kNone);
    return UnquotedText(token.text, token.length);
}

// "." and ".." name the download folder or its parent, never a file inside it; a device name no file at all.
bool UsableFileName(const MoxStr& name) {
    return !name.IsEmpty() && !(name.Str() == ".") && !(name.Str() == "..") && !IsReservedDeviceName(name.Str());
}

// A length in bytes: decimal digits only, at most 2^63 - 1.
bool ParseByteCount(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    unsigned long long number = std::stoull(text);
    if (number > 0x7FFFFFFFFFFFFFFFull) return false;
    value = static_cast<int64_t>(number);
    return true;
}

}  // namespace

const char* const BROKEN_DIGEST = "This update's checksum in the update list is broken.";

void ReadCatalog(const std::string& path, const std::string& downloadFolder, const RecordLookup& find,
                 const RecordSink& add) {
    if (path.empty()) return;
    if (!FileExists(MoxStr(path))) return;
    std::ifstream in(path);
    if (!in.is_open()) return;
    MoxStr line;
    while (in.good()) {
        line.ReadLine(in);
        if (!in && line.IsEmpty()) break;
        MoxStrCursor cursor(line);
        Token keyword = Keyword(cursor);
        if (!TextIs(keyword.text, keyword.length, "{")) continue;
        TUDRecord* record = new TUDRecord(STATUS_AVAILABLE);
        ReadCatalogEntry(*record, in, downloadFolder);
        if (record->id < 0 || find(record->id))
            delete record;
        else
            add(record);
    }
}

void ReadCatalogEntry(TUDRecord& record, std::istream& in, const std::string& downloadFolder) {
    MoxStr line;
    bool brokenDigest = false;
    while (in.good()) {
        line.ReadLine(in);
        if (!in && line.IsEmpty()) break;
        MoxStrCursor cursor(line);
        Token keyword = Keyword(cursor);
        auto is = [&keyword](const char* word) { return TextIs(keyword.text, keyword.length, word); };
        if (keyword.length == 0 || is(";")) continue;
        if (is("}")) break;
        if (is("ID:")) {
            int value;
            Token number = Next(cursor, 0, kNone);
            if (TextToInt(number.text, number.length, value)) record.id = value;
        } else if (is("name:")) {
            record.name = TextValue(cursor);
        } else if (is("desc:")) {
            record.description = TextValue(cursor);
        } else if (is("url:")) {
            record.url = TextValue(cursor);
        } else if (is("deps:")) {
            while (!cursor.AtEnd()) {
                Token item = Next(cursor, 0, kComma);
                int value;
                // Items that are not numbers name no update: skipped.
                if (item.length == 0 || TextIs(item.text, item.length, ",")) continue;
                if (TextToInt(item.text, item.length, value)) record.requires.push_back(value);
            }
        } else if (is("size:")) {
            record.sizeText = "(" + TextValue(cursor) + ")";
        } else if (is("sha256:")) {
            Token token = Next(cursor, 0, kNone);
            record.sha256 = UnquotedText(token.text, token.length);
            brokenDigest = brokenDigest || !IsSha256Text(record.sha256);
        } else if (is("bytes:")) {
            Token token = Next(cursor, 0, kNone);
            brokenDigest = brokenDigest || !ParseByteCount(std::string(token.text, static_cast<size_t>(token.length)), record.bytes);
        }
    }
    MoxStr fileNamePart = UrlFileName(MoxStr(record.url));
    if (UsableFileName(fileNamePart)) {
        record.packagePath = downloadFolder + fileNamePart.Str();
        record.status = STATUS_AVAILABLE;
    } else {
        record.packagePath = downloadFolder;
        record.SetFailed("Couldn't strip filename from URL");
    }
    // A digest that no package can match would only waste the download.
    if (brokenDigest && record.status != STATUS_FAILED) record.SetFailed(BROKEN_DIGEST);
}
