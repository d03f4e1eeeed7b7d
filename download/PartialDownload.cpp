// Cut package downloads kept for a resume.
#include "download/PartialDownload.h"

#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/TransferHeaders.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char kRecordHeader[] = "MoxUpdater partial 1";
const char kCopyHeader[] = "MoxUpdater copy 1";
const char kCopySuffix[] = ".cache";
const char kKeptSuffix[] = ".resume";
const char kRecordSuffix[] = ".info";
constexpr size_t kRecordMaxBytes = 16 * 1024;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The size of a plain file, never through a link; false for anything else.
bool PlainFileSize(const std::string& path, uint64_t& size) {
    MappedFile file;
    if (!file.Open(path)) return false;
    size = file.Size();
    return true;
}

// Where a transfer's own partial name ("<base>.part-XXXXXXXX", PartialName) begins; npos when the
// name is not one.
size_t TransferSuffixAt(const std::string& name) {
    const size_t length = 6 + 8;   // ".part-" and eight hex digits
    if (name.size() <= length) return std::string::npos;
    size_t at = name.size() - length;
    if (name.compare(at, 6, ".part-") != 0) return std::string::npos;
    for (size_t i = at + 6; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::string::npos;
    return at;
}

// Writes the lines to a temporary name beside path and renames it into place.
bool WriteSmallFile(const std::string& path, const std::string& text) {
    const std::string temporary = PartialName(path);
    FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (written && RenameReplacing(temporary, path)) return true;
    RemoveFile(temporary);
    return false;
}

// The "key=value" lines of a record after its header line; false when the header differs or the
// record is cut.
bool ReadRecordLines(const std::string& path, const char* header, std::vector<std::string>& lines) {
    std::string text;
    if (ReadPlainFile(path, kRecordMaxBytes, text) != PLAIN_READ_OK) return false;
    lines.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return !lines.empty() && lines[0] == header;
}

bool OlderThan(const std::string& path, int64_t seconds) {
    int64_t age = 0;
    return SecondsSinceWrite(path, age) && age > seconds;
}

}   // namespace

std::string KeptPartialName(const std::string& localPath) { return localPath + kKeptSuffix; }
std::string PartialRecordName(const std::string& bytesPath) { return bytesPath + kRecordSuffix; }

bool WritePartialRecord(const std::string& bytesPath, const PartialRecord& record) {
    if (HasLineBreak(record.url) || !IsUsableValidator(record.validator)) return false;
    return WriteSmallFile(PartialRecordName(bytesPath), std::string(kRecordHeader) + "\nurl=" + record.url +
                                                                "\nvalidator=" + record.validator +
                                                                "\ntotal=" + std::to_string(record.total) + "\n");
}

bool ReadPartialRecord(const std::string& bytesPath, PartialRecord& record) {
    std::vector<std::string> lines;
    if (!ReadRecordLines(PartialRecordName(bytesPath), kRecordHeader, lines)) return false;
    record = PartialRecord();
    for (const std::string& line : lines) {
        if (line.compare(0, 4, "url=") == 0)
            record.url = line.substr(4);
        else if (line.compare(0, 10, "validator=") == 0)
            record.validator = line.substr(10);
        else if (line.compare(0, 6, "total=") == 0)
            record.total = std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return !record.url.empty() && IsUsableValidator(record.validator);
}

bool WriteCopyValidators(const std::string& copyPath, const CopyValidators& validators) {
    const bool etag = IsHeaderSafe(validators.etag), modified = IsHeaderSafe(validators.lastModified);
    const std::string url = WithoutUserInfo(validators.url);
    std::string sha256;
    uint64_t bytes = 0;
    if (HasLineBreak(url) || (!etag && !modified) || !Sha256File(copyPath, sha256, bytes)) return false;
    // Owner-only: nobody else needs to read what the updater asks its server.
    SysResult written = ReplaceFileWhole(copyPath + kCopySuffix,
                                         std::string(kCopyHeader) + "\nurl=" + url + "\nsha256=" + sha256 +
                                                 "\netag=" + (etag ? validators.etag : "") +
                                                 "\nmodified=" + (modified ? validators.lastModified : "") + "\n",
                                         "write the validators", true);
    if (!written) LogEvent("download " + validators.url + ": " + written.Text());
    return static_cast<bool>(written);
}

bool ReadCopyValidators(const std::string& copyPath, const std::string& url, CopyValidators& validators) {
    std::vector<std::string> lines;
    uint64_t size = 0;
    if (!ReadRecordLines(copyPath + kCopySuffix, kCopyHeader, lines) || !PlainFileSize(copyPath, size)) return false;
    validators = CopyValidators();
    std::string sha256;
    for (const std::string& line : lines) {
        if (line.compare(0, 4, "url=") == 0)
            validators.url = line.substr(4);
        else if (line.compare(0, 7, "sha256=") == 0)
            sha256 = line.substr(7);
        else if (line.compare(0, 5, "etag=") == 0)
            validators.etag = line.substr(5);
        else if (line.compare(0, 9, "modified=") == 0)
            validators.lastModified = line.substr(9);
    }
    if (!IsHeaderSafe(validators.etag)) validators.etag.clear();
    if (!IsHeaderSafe(validators.lastModified)) validators.lastModified.clear();
    if (validators.url.empty() || validators.url != WithoutUserInfo(url) ||
        (validators.etag.empty() && validators.lastModified.empty()))
        return false;
    // Validators say only what the server sent for the copy they were kept with: a copy put
    // back by anyone else (with a record naming the server's current validator) is fetched whole.
    std::string actual;
    uint64_t bytes = 0;
    if (!IsSha256Text(sha256) || !Sha256File(copyPath, actual, bytes) || !SameSha256(sha256, actual)) {
        LogEvent("download " + url + ": the copy at " + copyPath +
                 " is not the one its validators were kept for (SHA-256 " + (actual.empty() ? "unread" : actual) +
                 ", kept " + (sha256.empty() ? "none" : sha256) + "): fetched whole");
        return false;
    }
    validators.url = url;
    return true;
}

void RemoveCopyValidators(const std::string& copyPath) { RemoveFile(copyPath + kCopySuffix); }

void RemovePartial(const std::string& bytesPath) {
    RemoveFile(bytesPath);
    RemoveFile(PartialRecordName(bytesPath));
}

bool ClaimPartial(const std::string& url, const std::string& localPath, const std::string& arriving, uint64_t maxBytes,
                  TransferRequest& resume) {
    resume = TransferRequest();
    const std::string kept = KeptPartialName(localPath);
    if (!PathExists(kept) && !PathExists(PartialRecordName(kept))) return false;
    // The rename is the claim: of two updaters, one finds the name gone.
    if (!RenameReplacing(kept, arriving)) {
        RemoveFile(PartialRecordName(kept));
        return false;
    }
    RenameReplacing(PartialRecordName(kept), PartialRecordName(arriving));
    PartialRecord record;
    uint64_t size = 0;
    if (!ReadPartialRecord(arriving, record) || record.url != url || !PlainFileSize(arriving, size) || size == 0 ||
        size > maxBytes || (record.total >= 0 && size >= static_cast<uint64_t>(record.total))) {
        LogEvent("download " + url + ": the kept part " + kept + " does not fit it and goes");
        RemovePartial(arriving);
        return false;
    }
    resume.resumeFrom = size;
    resume.validator = record.validator;
    LogEvent("download " + url + ": resumes after " + std::to_string(size) + " kept bytes");
    return true;
}

void KeepPartial(const std::string& arriving, const std::string& localPath) {
    PartialRecord record;
    uint64_t size = 0;
    if (!ReadPartialRecord(arriving, record) || !PlainFileSize(arriving, size) || size == 0) {
        RemovePartial(arriving);
        return;
    }
    const std::string kept = KeptPartialName(localPath);
    // The bytes first: a record without its bytes is never claimed, and a kill between leaves
    // bytes without a record, which the tidy removes.
    if (!RenameReplacing(arriving, kept)) {
        RemovePartial(arriving);
        return;
    }
    if (!RenameReplacing(PartialRecordName(arriving), PartialRecordName(kept))) RemovePartial(kept);
}

void TidyPartials(const std::string& folder, const std::function<bool(const std::string& url)>& listed) {
    const std::string base = EnsureTrailingSeparator(MoxStr(folder)).Str();
    for (const FileMatch& match : FindFiles(base + "*" + kKeptSuffix)) {
        if (match.isDirectory) continue;
        const std::string path = base + match.name;
        PartialRecord record;
        if (ReadPartialRecord(path, record) && listed(record.url) && !OlderThan(path, kPartialMaxAgeSeconds)) continue;
        LogEvent("tidy: removes the kept part " + path);
        RemovePartial(path);
    }
    for (const FileMatch& match : FindFiles(base + "*" + kKeptSuffix + kRecordSuffix)) {
        const std::string path = base + match.name;
        if (!match.isDirectory && !PathExists(path.substr(0, path.size() - 5)) && OlderThan(path, kPartialIdleSeconds))
            RemoveFile(path);
    }
    // A transfer that still runs writes every few seconds (its stall rule); one unwritten for
    // minutes was left by an updater that ended without tidying up.
    for (const FileMatch& match : FindFiles(base + "*.part-*")) {
        if (match.isDirectory) continue;
        std::string name = match.name;
        bool isRecord = EndsWith(name, kRecordSuffix);
        if (isRecord) name.resize(name.size() - 5);
        size_t at = TransferSuffixAt(name);
        if (at == std::string::npos) continue;
        const std::string path = base + name;
        if (isRecord) {
            if (!PathExists(path) && OlderThan(path + kRecordSuffix, kPartialIdleSeconds))
                RemoveFile(path + kRecordSuffix);
            continue;
        }
        if (!OlderThan(path, kPartialIdleSeconds)) continue;
        PartialRecord record;
        bool recorded = ReadPartialRecord(path, record);
        // Other names of this form (an extract's) are not a download's to judge.
        if (!recorded && !EndsWithNoCase(name.substr(0, at), ".upd")) continue;
        const std::string localPath = base + name.substr(0, at);
        if (recorded && listed(record.url) && !PathExists(KeptPartialName(localPath))) {
            LogEvent("tidy: keeps " + path + " for its resume");
            KeepPartial(path, localPath);
        } else {
            LogEvent("tidy: removes " + path);
            RemovePartial(path);
        }
    }
}
