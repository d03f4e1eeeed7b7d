// The update catalog reader: entries of the catalog copy become available records.
#include "catalog/Catalog.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSyntax.h"
#include "platform/PlayerTexts.h"

#include "crypto/Sha256.h"

#include <fstream>

namespace {

// "." and ".." name the download folder or its parent, never a file inside it; a device name no file at all.
bool UsableFileName(const MoxStr& name) {
    return !name.IsEmpty() && !(name.Str() == ".") && !(name.Str() == "..") && !IsReservedDeviceName(name.Str());
}

}   // namespace

const char* const BROKEN_DIGEST = "This update's checksum in the update list is broken.";

// Scans for lines that open an entry and hands the same stream to ReadCatalogEntry, which consumes
// it through the closing line, so the scan resumes behind the entry. A path that is empty, missing
// or cannot be opened gives no records and no report.
void ReadCatalog(const std::string& path, const std::string& downloadFolder, const RecordLookup& find,
                 const RecordSink& add) {
    if (path.empty()) return;
    if (!FileExists(MoxStr(path))) return;
    std::ifstream in(path);
    if (!in.is_open()) return;
    SkipByteOrderMark(in);
    MoxStr line;
    while (in.good()) {
        line.ReadLine(in);
        // The stream may fail on a last line that has no line end; such a line is still handled as
        // long as it holds text.
        if (!in && line.IsEmpty()) break;
        MoxStrCursor cursor(line);
        if (!CatalogKeyword(cursor).Is("{")) continue;
        TUDRecord* record = new TUDRecord(STATUS_AVAILABLE);
        ReadCatalogEntry(*record, in, downloadFolder);
        // A negative id stands for an entry without a usable one, and is never looked up.
        TUDRecord* known = record->id < 0 ? nullptr : find(record->id);
        // The store keeps no size: an installed update shows the list's.
        if (known && known->status == STATUS_INSTALLED && known->sizeText.empty()) known->sizeText = record->sizeText;
        // Only the id decides here: an entry marked failed still goes to add, which then owns the
        // record.
        if (record->id < 0 || known)
            delete record;
        else
            add(record);
    }
}

// Fields may come in any order, so the loop only collects them; choices that depend on several
// fields wait until it ends. A repeated key replaces the earlier value, except that deps: lines
// add up.
void ReadCatalogEntry(TUDRecord& record, std::istream& in, const std::string& downloadFolder) {
    MoxStr line;
    bool brokenDigest = false;
    // name.LANG: and desc.LANG: for the player's language win over name: and desc:, wherever they stand.
    std::string code, playerName, playerDescription;
    bool havePlayerName = false, havePlayerDescription = false;
    const std::string& language = PlayerLanguage();
    while (in.good()) {
        line.ReadLine(in);
        if (!in && line.IsEmpty()) break;
        MoxStrCursor cursor(line);
        CatalogToken keyword = CatalogKeyword(cursor);
        if (keyword.IsEmpty() || keyword.Is(";")) continue;
        if (keyword.Is("}")) break;
        if (keyword.Is("ID:")) {
            int value;
            CatalogToken number = CatalogNumberToken(cursor);
            // A number that cannot be parsed leaves the id as it was.
            if (TextToInt(number.text, number.length, value)) record.id = value;
        } else if (keyword.Is("name:")) {
            record.name = CatalogText(cursor);
        } else if (keyword.Is("desc:")) {
            record.description = CatalogText(cursor);
        } else if (keyword.Is("url:")) {
            record.url = CatalogText(cursor);
        } else if (keyword.Is("deps:")) {
            while (!cursor.AtEnd()) {
                CatalogToken item = CatalogDepsItem(cursor);
                int value;
                // Items that are not numbers name no update: skipped.
                if (item.IsEmpty() || item.Is(",")) continue;
                if (TextToInt(item.text, item.length, value)) record.requires.push_back(value);
            }
        } else if (keyword.Is("size:")) {
            record.sizeText = "(" + CatalogText(cursor) + ")";
        } else if (keyword.Is("sha256:")) {
            CatalogToken token = CatalogNumberToken(cursor);
            record.sha256 = UnquotedText(token.text, token.length);
            // Once set, the flag stays: a later well-formed sha256: or bytes: line does not clear
            // it.
            brokenDigest = brokenDigest || !IsSha256Text(record.sha256);
        } else if (keyword.Is("bytes:")) {
            brokenDigest = brokenDigest || !CatalogByteCount(CatalogNumberToken(cursor).Str(), record.bytes);
        } else if (language != "en" && CatalogLanguageKey(keyword, "name", code) &&
                   MatchPlayerLanguage(code) == language) {
            // Held aside, since a plain name: further down would otherwise overwrite it.
            playerName = CatalogText(cursor);
            havePlayerName = true;
        } else if (language != "en" && CatalogLanguageKey(keyword, "desc", code) &&
                   MatchPlayerLanguage(code) == language) {
            playerDescription = CatalogText(cursor);
            havePlayerDescription = true;
        } else if (keyword.Is("patch:")) {
            record.patchUrl = CatalogText(cursor);
        } else if (keyword.Is("patchsha256:")) {
            CatalogToken token = CatalogNumberToken(cursor);
            record.patchSha256 = UnquotedText(token.text, token.length);
        } else if (keyword.Is("patchbytes:")) {
            // Any negative count makes the check after the loop drop the patch; unlike a bad
            // bytes: line, it does not fail the entry.
            if (!CatalogByteCount(CatalogNumberToken(cursor).Str(), record.patchBytes)) record.patchBytes = -2;
        }
    }
    // The flags, not the texts, decide, so even an empty translation replaces the plain text.
    if (havePlayerName) record.name = playerName;
    if (havePlayerDescription) record.description = playerDescription;
    // A patch is only an offer: one that cannot be checked is not taken, the full package is.
    if (!record.patchUrl.empty() && (!IsSha256Text(record.patchSha256) || record.patchBytes < 0 ||
                                     !UsableFileName(UrlFileName(MoxStr(record.patchUrl.str()))))) {
        record.patchUrl = std::string();
        record.patchSha256 = std::string();
        record.patchBytes = -1;
    }
    MoxStr fileNamePart = UrlFileName(MoxStr(record.url));
    if (UsableFileName(fileNamePart)) {
        // Joined without a separator, so downloadFolder must end in one: "dl/" and an address
        // ending in "/m.upd?v=2" give "dl/m%3Fv=2.upd".
        record.packagePath = downloadFolder + fileNamePart.Str();
        record.status = STATUS_AVAILABLE;
    } else {
        // Without a usable name the path is the bare folder, so the failed status must be checked
        // before packagePath is taken for a file.
        record.packagePath = downloadFolder;
        record.SetFailed("Couldn't strip filename from URL");
    }
    // A digest that no package can match would only waste the download.
    if (brokenDigest && record.status != STATUS_FAILED) record.SetFailed(BROKEN_DIGEST);
}
