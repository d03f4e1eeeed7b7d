// The update catalog reader: entries of the catalog copy become available records.
#include "catalog/Catalog.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSyntax.h"
#include "platform/EventLog.h"
#include "platform/PlayerTexts.h"

#include "crypto/Sha256.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// "." and ".." name the download folder or its parent, never a file inside it; a device name no file at all.
bool UsableFileName(const MoxStr& name) {
    return !name.IsEmpty() && !(name.Str() == ".") && !(name.Str() == "..") && !IsReservedDeviceName(name.Str());
}

// The lines of a catalog copy as MoxStr::ReadLine cuts them (pieces of at most 1,023 characters,
// each ending at its first zero byte), taken from the stream a block at a time into one line
// that is reused: 100,000 entries are read without a string made, or a call made, per character.
// A line ends at LF, CR LF or a CR alone, as editors save them.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in(in), block(kBlockSize) {}

    // False when nothing is left.
    bool Next(MoxStr& line) {
        char* out = line.GetBuffer(kPiece + 1);
        int n = 0;
        bool sawLineEnd = false;
        if (afterCarriageReturn) {
            afterCarriageReturn = false;
            if ((at < end || Fill()) && block[at] == '\n') ++at;
        }
        while (at < end || Fill()) {
            const size_t take = std::min(static_cast<size_t>(kPiece - n), end - at);
            const char* from = block.data() + at;
            const char* lineEnd = LineEnd(from, take);
            const size_t count = lineEnd ? static_cast<size_t>(lineEnd - from) : take;
            std::memcpy(out + n, from, count);
            n += static_cast<int>(count);
            at += count;
            if (lineEnd) {
                ++at;
                sawLineEnd = true;
                afterCarriageReturn = *lineEnd == '\r';
                break;
            }
            if (n == kPiece) {
                // A piece of exactly the limit takes its line end along: no empty line behind it.
                if ((at < end || Fill()) && (block[at] == '\n' || block[at] == '\r'))
                    afterCarriageReturn = block[at++] == '\r';
                break;
            }
        }
        out[n] = 0;
        line.SetBufSize(kPiece + 1);   // its length: up to the first zero byte
        return n > 0 || sawLineEnd;
    }

private:
    static const int kPiece = 1023;
    static const size_t kBlockSize = 64 * 1024;

    bool Fill() {
        std::streamsize got = in.rdbuf()->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
        at = 0;
        end = got > 0 ? static_cast<size_t>(got) : 0;
        return end > 0;
    }

    // The first LF or CR: a line feed is looked for first, so a file of LF lines costs a second
    // search only within each line.
    static const char* LineEnd(const char* from, size_t size) {
        const void* lineFeed = std::memchr(from, '\n', size);
        const size_t before = lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - from) : size;
        const void* carriageReturn = std::memchr(from, '\r', before);
        return static_cast<const char*>(carriageReturn ? carriageReturn : lineFeed);
    }

    std::istream& in;
    std::vector<char> block;
    size_t at = 0, end = 0;
    bool afterCarriageReturn = false;   // an LF that comes next ends no further line
};

// Reads one entry into record from the lines next puts into line (bool next(MoxStr& line), false
// when none is left), up to its "}" line.
template <typename NextLine>
void ReadEntry(TUDRecord& record, MoxStr& line, NextLine&& next, const std::string& downloadFolder,
               bool* translatedName = nullptr) {
    bool brokenDigest = false;
    // name.LANG: and desc.LANG: for the player's language win over name: and desc:, wherever they stand.
    std::string code, playerName, playerDescription;
    bool havePlayerName = false, havePlayerDescription = false;
    const std::string& language = PlayerLanguage();
    while (next(line)) {
        MoxStrCursor cursor(line);
        CatalogToken keyword = CatalogKeyword(cursor);
        if (keyword.IsEmpty() || keyword.Is(";")) continue;
        if (keyword.Is("}")) break;
        if (keyword.Is("ID:")) {
            int value;
            CatalogToken number = CatalogNumberToken(cursor);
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
            CatalogToken token = CatalogTextToken(cursor);
            std::string size = UnquotedText(token.text, token.length);
            size.insert(size.begin(), '(');
            size.push_back(')');
            record.sizeText = std::move(size);
        } else if (keyword.Is("sha256:")) {
            CatalogToken token = CatalogNumberToken(cursor);
            record.sha256 = UnquotedText(token.text, token.length);
            brokenDigest = brokenDigest || !IsSha256Text(record.sha256);
        } else if (keyword.Is("bytes:")) {
            brokenDigest = brokenDigest || !CatalogByteCount(CatalogNumberToken(cursor).Str(), record.bytes);
        } else if (language != "en" && CatalogLanguageKey(keyword, "name", code) &&
                   MatchPlayerLanguage(code) == language) {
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
            if (!CatalogByteCount(CatalogNumberToken(cursor).Str(), record.patchBytes)) record.patchBytes = -2;
        } else if (keyword.Is("rollout:")) {
            CatalogToken token = CatalogNumberToken(cursor);
            record.rollout = CatalogRolloutPercent(UnquotedText(token.text, token.length));
        } else if (keyword.Is("channel:")) {
            record.channel = CatalogText(cursor);
        }
    }
    if (havePlayerName) record.name = playerName;
    if (translatedName) *translatedName = havePlayerName;
    if (havePlayerDescription) record.description = playerDescription;
    // A patch is only an offer: one that cannot be checked is not taken, the full package is.
    if (!record.patchUrl.empty() && (!IsSha256Text(record.patchSha256) || record.patchBytes < 0 ||
                                     !UsableFileName(UrlFileName(MoxStr(record.patchUrl.str()))))) {
        record.patchUrl = std::string();
        record.patchSha256 = std::string();
        record.patchBytes = -1;
    }
    MoxStr fileNamePart = UrlFileName(MoxStr(record.url.str()));
    if (UsableFileName(fileNamePart)) {
        std::string packagePath;
        packagePath.reserve(downloadFolder.size() + static_cast<size_t>(fileNamePart.Length()));
        packagePath.append(downloadFolder).append(fileNamePart.CStr(), static_cast<size_t>(fileNamePart.Length()));
        record.packagePath = std::move(packagePath);
        record.status = STATUS_AVAILABLE;
    } else {
        record.packagePath = downloadFolder;
        record.SetFailed("Couldn't strip filename from URL");
    }
    // A digest that no package can match would only waste the download.
    if (brokenDigest && record.status != STATUS_FAILED) record.SetFailed(BROKEN_DIGEST);
}

}   // namespace

const char* const BROKEN_DIGEST = "This update's checksum in the update list is broken.";

void ReadCatalog(const std::string& path, const std::string& downloadFolder, const RecordLookup& find,
                 const RecordSink& add) {
    if (path.empty()) return;
    if (!FileExists(MoxStr(path))) return;
    // Bytes as they are: the line reader knows every line end, and UTF-16 holds bytes that a
    // text mode would take for CR LF.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return;
    char head[3] = {};
    const std::streamsize got = file.rdbuf()->sgetn(head, sizeof head);
    size_t markLength = 0;
    const CatalogEncoding encoding = CatalogEncodingOf(head, got > 0 ? static_cast<size_t>(got) : 0, markLength);
    const bool utf16 = encoding == CatalogEncoding::Utf16Le || encoding == CatalogEncoding::Utf16Be;
    std::istringstream converted;
    if (utf16) {
        // Read as the UTF-8 it stands for; a signature was checked on the bytes as they are.
        std::string bytes(head + markLength, static_cast<size_t>(got) - markLength);
        bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::string text;
        const size_t replaced =
                CatalogUtf16ToUtf8(bytes.data(), bytes.size(), encoding == CatalogEncoding::Utf16Be, text);
        if (replaced)
            LogEvent("catalog " + path + ": " + std::to_string(replaced) +
                     " UTF-16 code units that are no character are read as U+FFFD");
        converted.str(std::move(text));
    } else {
        file.seekg(static_cast<std::streamoff>(markLength));
    }
    std::istream& in = utf16 ? static_cast<std::istream&>(converted) : file;
    LineReader lines(in);
    auto next = [&lines](MoxStr& line) { return lines.Next(line); };
    MoxStr line;   // one buffer for every line
    while (lines.Next(line)) {
        {
            MoxStrCursor cursor(line);
            if (!CatalogKeyword(cursor).Is("{")) continue;
        }
        TUDRecord* record = new TUDRecord(STATUS_AVAILABLE);
        bool translatedName = false;
        ReadEntry(*record, line, next, downloadFolder, &translatedName);
        TUDRecord* known = record->id < 0 ? nullptr : find(record->id);
        // The store keeps no size, and the name of the package: an installed update shows the
        // list's size and the list's name in the player's language (the store is not rewritten).
        if (known && known->status == STATUS_INSTALLED) {
            if (known->sizeText.empty()) known->sizeText = record->sizeText;
            if (translatedName) known->name = record->name;
        }
        if (record->id < 0 || known)
            delete record;
        else
            add(record);
    }
}

void ReadCatalogEntry(TUDRecord& record, std::istream& in, const std::string& downloadFolder) {
    MoxStr line;
    ReadEntry(
            record, line,
            [&in](MoxStr& line) {
                if (!in.good()) return false;
                line.ReadLine(in);
                return in || !line.IsEmpty();
            },
            downloadFolder);
}
