// The update catalog reader: entries of the catalog copy become available records.
#include "catalog/Catalog.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"

#include "crypto/Sha256.h"

#include <cctype>
#include <fstream>

namespace {

MoxStr Keyword(MoxStr& line) { return line.NextToken(0, ";"); }

std::string TextValue(MoxStr& line) {
    MoxStr token = line.NextToken(1, "");
    Unquote(token);
    return token.Str();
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
        MoxStr keyword = Keyword(line);
        if (!(keyword == "{")) continue;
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
        MoxStr keyword = Keyword(line);
        if (keyword.IsEmpty() || keyword == ";") continue;
        if (keyword == "}") break;
        if (keyword == "ID:") {
            int value;
            if (line.NextToken(0, "").ToInt(value)) record.id = value;
        } else if (keyword == "name:") {
            record.name = TextValue(line);
        } else if (keyword == "desc:") {
            record.description = TextValue(line);
        } else if (keyword == "url:") {
            record.url = TextValue(line);
        } else if (keyword == "deps:") {
            while (!line.IsEmpty()) {
                MoxStr item = line.NextToken(0, ",");
                int value;
                // Items that are not numbers name no update: skipped.
                if (item.IsEmpty() || item == ",") continue;
                if (item.ToInt(value)) record.requires.push_back(value);
            }
        } else if (keyword == "size:") {
            record.sizeText = "(" + TextValue(line) + ")";
        } else if (keyword == "sha256:") {
            MoxStr token = line.NextToken(0, "");
            Unquote(token);
            record.sha256 = token.Str();
            brokenDigest = brokenDigest || !IsSha256Text(record.sha256);
        } else if (keyword == "bytes:") {
            brokenDigest = brokenDigest || !ParseByteCount(line.NextToken(0, "").Str(), record.bytes);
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
