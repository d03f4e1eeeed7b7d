// The update catalog reader: entries of the catalog copy become available records.
#include "catalog/Catalog.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSyntax.h"

#include "crypto/Sha256.h"

#include <fstream>

namespace {

// "." and ".." name the download folder or its parent, never a file inside it.
bool UsableFileName(const MoxStr& name) {
    return !name.IsEmpty() && !(name.Str() == ".") && !(name.Str() == "..");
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
        MoxStr keyword = CatalogKeyword(line);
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
        MoxStr keyword = CatalogKeyword(line);
        if (keyword.IsEmpty() || keyword == ";") continue;
        if (keyword == "}") break;
        if (keyword == "ID:") {
            int value;
            if (CatalogNumberToken(line).ToInt(value)) record.id = value;
        } else if (keyword == "name:") {
            record.name = CatalogText(line);
        } else if (keyword == "desc:") {
            record.description = CatalogText(line);
        } else if (keyword == "url:") {
            record.url = CatalogText(line);
        } else if (keyword == "deps:") {
            while (!line.IsEmpty()) {
                MoxStr item = CatalogDepsItem(line);
                int value;
                // Items that are not numbers name no update: skipped.
                if (item.IsEmpty() || item == ",") continue;
                if (item.ToInt(value)) record.requires.push_back(value);
            }
        } else if (keyword == "size:") {
            record.sizeText = "(" + CatalogText(line) + ")";
        } else if (keyword == "sha256:") {
            MoxStr token = CatalogNumberToken(line);
            Unquote(token);
            record.sha256 = token.Str();
            brokenDigest = brokenDigest || !IsSha256Text(record.sha256);
        } else if (keyword == "bytes:") {
            brokenDigest = brokenDigest || !CatalogByteCount(CatalogNumberToken(line).Str(), record.bytes);
        }
    }
    MoxStr fileNamePart = FileNamePart(MoxStr(record.url));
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
