// The update catalog reader: entries of the catalog copy become available records.
#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "engine/TUDRecord.h"
#include "engine/UpdateEngine.h"

#include <fstream>

namespace {

MoxStr Keyword(MoxStr& line) { return line.NextToken(0, ";"); }

std::string TextValue(MoxStr& line) {
    MoxStr token = line.NextToken(1, "");
    Unquote(token);
    return token.Str();
}

// "." and ".." name the download folder or its parent, never a file inside it.
bool UsableFileName(const MoxStr& name) {
    return !name.IsEmpty() && !(name.Str() == ".") && !(name.Str() == "..");
}

}  // namespace

void UpdateEngine::LoadCatalog(const std::string& path) {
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
        TUDRecord* record = new TUDRecord(STATUS_AVAILABLE, this);
        record->ReadCatalogEntry(in);
        if (record->id < 0 || FindRecord(record->id))
            delete record;
        else
            records.Add(record);
    }
}

void TUDRecord::ReadCatalogEntry(std::istream& in) {
    MoxStr line;
    while (in.good()) {
        line.ReadLine(in);
        if (!in && line.IsEmpty()) break;
        MoxStr keyword = Keyword(line);
        if (keyword.IsEmpty() || keyword == ";") continue;
        if (keyword == "}") break;
        if (keyword == "ID:") {
            int value;
            if (line.NextToken(0, "").ToInt(value)) id = value;
        } else if (keyword == "name:") {
            name = TextValue(line);
        } else if (keyword == "desc:") {
            description = TextValue(line);
        } else if (keyword == "url:") {
            url = TextValue(line);
        } else if (keyword == "deps:") {
            while (!line.IsEmpty()) {
                MoxStr item = line.NextToken(0, ",");
                int value;
                // Items that are not numbers name no update: skipped.
                if (item.IsEmpty() || item == ",") continue;
                if (item.ToInt(value)) requires.push_back(value);
            }
        } else if (keyword == "size:") {
            sizeText = "(" + TextValue(line) + ")";
        }
    }
    std::string folder = engine ? engine->downloadFolder : std::string();
    MoxStr fileNamePart = FileNamePart(MoxStr(url));
    if (UsableFileName(fileNamePart)) {
        packagePath = folder + fileNamePart.Str();
        status = STATUS_AVAILABLE;
    } else {
        packagePath = folder;
        SetFailed("Couldn't strip filename from URL");
    }
}
