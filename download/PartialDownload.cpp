// Package downloads' partials: claimed, recorded, resumed, tidied; and the validators of kept copies.
#include "download/PartialDownload.h"

#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "crypto/Sodium.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/TransferHeaders.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Carries a cut transfer from one run to the next purely through file names: bytes and their
// record sit side by side and are renamed as a pair. KeepPartial moves the pair from a transfer's
// own name to the kept name, and ClaimPartial moves it to a new transfer's name and turns it into
// a resume offset and validator. TidyPartials sorts out what neither of them finished. The
// validators of kept copies use the same small text format, written by WriteSmallFile and read
// back by ReadRecordLines.
const char kRecordHeader[] = "MoxUpdater partial 1";
const char kCopyHeader[] = "MoxUpdater copy 1";
const char kCopySuffix[] = ".cache";
const char kKeptSuffix[] = ".resume";
const char kRecordSuffix[] = ".info";
constexpr size_t kRecordMaxBytes = 16 * 1024;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A field with a line break would spread over two lines of a record, and the reader would take the
// second for a key of its own.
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
    // For "a.upd.part-0123abcd" (19 characters) the suffix takes 14, so the result is 5, the
    // length of "a.upd". A name that is nothing but the suffix has no base and is refused.
    const size_t length = 6 + 8;   // ".part-" and eight hex digits
    if (name.size() <= length) return std::string::npos;
    size_t at = name.size() - length;
    if (name.compare(at, 6, ".part-") != 0) return std::string::npos;
    for (size_t i = at + 6; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::string::npos;
    return at;
}

// Written to a temporary name beside path and renamed into place, owner-only: an address's
// query may say more than its owner wants others to read.
bool WriteSmallFile(const std::string& path, const std::string& text) {
    return static_cast<bool>(ReplaceFileWhole(path, text, "write record", true));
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
        // The writers end each line with a line feed, so a last line without one means the record
        // was cut.
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The header stays in lines as the first entry; it begins with none of the callers' keys, so
    // their loops pass over it.
    return !lines.empty() && lines[0] == header;
}

// False as well when the age cannot be told, so a file is not removed for its age on a guess.
bool OlderThan(const std::string& path, int64_t seconds) {
    int64_t age = 0;
    return SecondsSinceWrite(path, age) && age > seconds;
}

}   // namespace

std::string KeptPartialName(const std::string& localPath) { return localPath + kKeptSuffix; }
std::string PartialRecordName(const std::string& bytesPath) { return bytesPath + kRecordSuffix; }
std::string PartialAddress(const std::string& url) { return WithoutUserInfo(url); }

bool WritePartialRecord(const std::string& bytesPath, const PartialRecord& record) {
    const std::string url = PartialAddress(record.url);
    if (HasLineBreak(url) || !IsUsableValidator(record.validator)) return false;
    return WriteSmallFile(PartialRecordName(bytesPath), std::string(kRecordHeader) + "\nurl=" + url +
                                                                "\nvalidator=" + record.validator +
                                                                "\ntotal=" + std::to_string(record.total) + "\n");
}

bool ReadPartialRecord(const std::string& bytesPath, PartialRecord& record) {
    std::vector<std::string> lines;
    if (!ReadRecordLines(PartialRecordName(bytesPath), kRecordHeader, lines)) return false;
    record = PartialRecord();
    for (const std::string& line : lines) {
        // Unknown keys are skipped, and without a "total=" line the length stays -1, meaning
        // unknown. A total without digits reads as 0, which ClaimPartial refuses because any size
        // has then reached it.
        if (line.compare(0, 4, "url=") == 0)
            record.url = line.substr(4);
        else if (line.compare(0, 10, "validator=") == 0)
            record.validator = line.substr(10);
        else if (line.compare(0, 6, "total=") == 0)
            record.total = std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return !record.url.empty() && IsUsableValidator(record.validator);
}

namespace {

// What a copy record's seal covers: every field that decides what it vouches for.
std::string SealedFields(const std::string& url, const std::string& sha256, const std::string& etag,
                         const std::string& modified) {
    return std::string("copy validators\n") + url + "\n" + sha256 + "\n" + etag + "\n" + modified;
}

}   // namespace

bool WriteCopyValidators(const std::string& copyPath, const CopyValidators& validators, const std::string& key) {
    const bool etag = IsHeaderSafe(validators.etag), modified = IsHeaderSafe(validators.lastModified);
    const std::string url = WithoutUserInfo(validators.url);
    std::string sha256;
    uint64_t bytes = 0;
    if (HasLineBreak(url) || (!etag && !modified) || !Sha256File(copyPath, sha256, bytes)) return false;
    const std::string etagText = etag ? validators.etag : "", modifiedText = modified ? validators.lastModified : "";
    const std::string seal =
            key.empty() ? std::string() : AuthCodeHex(key, SealedFields(url, sha256, etagText, modifiedText));
    // Owner-only: nobody else needs to read what the updater asks its server.
    SysResult written = ReplaceFileWhole(copyPath + kCopySuffix,
                                         std::string(kCopyHeader) + "\nurl=" + url + "\nsha256=" + sha256 +
                                                 "\netag=" + etagText + "\nmodified=" + modifiedText +
                                                 (seal.empty() ? std::string() : "\nseal=" + seal) + "\n",
                                         "write the validators", true);
    if (!written) LogEvent("download " + validators.url + ": " + written.Text());
    return static_cast<bool>(written);
}

bool ReadCopyValidators(const std::string& copyPath, const std::string& url, CopyValidators& validators,
                        const std::string& key) {
    std::vector<std::string> lines;
    uint64_t size = 0;
    if (!ReadRecordLines(copyPath + kCopySuffix, kCopyHeader, lines) || !PlainFileSize(copyPath, size)) return false;
    validators = CopyValidators();
    std::string sha256, seal;
    for (const std::string& line : lines) {
        if (line.compare(0, 4, "url=") == 0)
            validators.url = line.substr(4);
        else if (line.compare(0, 5, "seal=") == 0)
            seal = line.substr(5);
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
    // Under a key only a record this updater wrote counts: anyone may write the download folder.
    if (!key.empty() &&
        !AuthCodeMatches(key, SealedFields(validators.url, sha256, validators.etag, validators.lastModified), seal)) {
        LogEvent("download " + url + ": the validators beside " + copyPath +
                 " were not kept by this updater: fetched whole");
        return false;
    }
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

// If the run ends between the two removals, a record without bytes is left, which TidyPartials
// removes once it is old enough.
void RemovePartial(const std::string& bytesPath) {
    RemoveFile(bytesPath);
    RemoveFile(PartialRecordName(bytesPath));
}

bool PartialClaim::Claim(const std::string& address, const std::string& localPath, uint64_t maxBytes,
                         TransferRequest& resume, bool (*stop)(), int waitMs) {
    resume = TransferRequest();
    url = address;
    path = KeptPartialName(localPath);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool cleared = false;
    for (;;) {
        FileClaim::Outcome outcome = claim.Take(path);
        if (outcome == FileClaim::CLAIM_TAKEN) break;
        if (outcome == FileClaim::CLAIM_FAILED) {
            LogEvent("download " + url + ": the partial " + path + " cannot be locked here");
            return false;
        }
        if (outcome == FileClaim::CLAIM_REFUSED) {
            // A link, a second name of another file or someone else's file is never written: what
            // is at the name goes, once, and a file of this download's own is made there.
            if (cleared || !RemoveFile(path)) {
                LogEvent("download " + url + ": the partial " + path + " cannot be used");
                return false;
            }
            LogEvent("download " + url + ": removed what was at " + path + ", not a partial of its own");
            cleared = true;
            continue;
        }
        // A cancelled download still ends its transfer; another updater may fetch the same.
        if (std::chrono::steady_clock::now() >= until || (stop && stop())) {
            LogEvent("download " + url + ": another download holds " + path);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    resume.existing = true;
    if (claim.Made()) {
        RemoveFile(PartialRecordName(path));
        return true;
    }
    PartialRecord record;
    uint64_t size = 0;
    if (!claim.Size(size) || size == 0) return Restart(resume);
    if (!ReadPartialRecord(path, record) || PartialAddress(record.url) != PartialAddress(url) || size > maxBytes ||
        (record.total >= 0 && size >= static_cast<uint64_t>(record.total))) {
        LogEvent("download " + url + ": the kept part " + path + " does not fit it; starts over");
        return Restart(resume);
    }
    resume.resumeFrom = size;
    resume.validator = record.validator;
    LogEvent("download " + url + ": resumes after " + std::to_string(size) + " kept bytes");
    return true;
}

void PartialClaim::Answered(const TransferAnswer& told) {
    PartialRecord record{url, told.validator, told.total};
    if (told.validator.empty() || !WritePartialRecord(path, record)) RemoveFile(PartialRecordName(path));
}

bool PartialClaim::Restart(TransferRequest& resume) {
    // The record first: bytes without one are never resumed.
    RemoveFile(PartialRecordName(path));
    resume.resumeFrom = 0;
    resume.validator.clear();
    resume.observed = 0;
    if (claim.Empty()) return true;
    LogEvent("download " + url + ": cannot empty the partial " + path);
    RemovePartial(path);
    claim.Release();
    return false;
}

SysResult PartialClaim::Place(const std::string& localPath,
                              SysResult (*rename)(const std::string& from, const std::string& to)) {
    RemoveFile(PartialRecordName(path));
    SysResult placed = rename(path, localPath);
    if (!placed) RemoveFile(path);
    claim.Release();
    return placed;
}

void PartialClaim::Leave() {
    if (!claim.Held()) return;
    PartialRecord record;
    uint64_t size = 0;
    if (!ReadPartialRecord(path, record) || !claim.Size(size) || size == 0) RemovePartial(path);
    claim.Release();
}

namespace {

// A transfer's own partial left by an updater that ended without tidying up takes the kept
// one's place for its resume, never over one that is there.
void AdoptPartial(const std::string& arriving, const std::string& localPath) {
    PartialRecord record;
    uint64_t size = 0;
    if (!ReadPartialRecord(arriving, record) || !PlainFileSize(arriving, size) || size == 0) {
        RemovePartial(arriving);
        return;
    }
    const std::string kept = KeptPartialName(localPath);
    // The bytes first: a record without its bytes is never claimed, and a kill between leaves
    // bytes without a record, which are never resumed.
    if (!MoveFileTo(arriving, kept)) {
        RemovePartial(arriving);
        return;
    }
    if (!RenameReplacing(PartialRecordName(arriving), PartialRecordName(kept))) RemovePartial(kept);
}

}   // namespace

void TidyPartials(const std::string& folder, const std::function<bool(const std::string& url)>& listed) {
    const std::string base = EnsureTrailingSeparator(MoxStr(folder)).Str();
    std::vector<std::string> kept, records, transfers;
    for (const FileMatch& match : FindFiles(base + "*")) {
        if (match.isDirectory) continue;
        if (EndsWith(match.name, kKeptSuffix))
            kept.push_back(match.name);
        else if (EndsWith(match.name, std::string(kKeptSuffix) + kRecordSuffix))
            records.push_back(match.name);
        else if (match.name.find(".part-") != std::string::npos)
            transfers.push_back(match.name);
    }
    for (const std::string& name : kept) {
        const std::string path = base + name;
        // One a download is writing, or not a file of this user's own, is not the tidy's to judge
        // (a download replaces what it cannot use).
        FileClaim held;
        if (held.Take(path) != FileClaim::CLAIM_TAKEN) continue;
        PartialRecord record;
        if (ReadPartialRecord(path, record) && listed(record.url) && !OlderThan(path, kPartialMaxAgeSeconds)) continue;
        LogEvent("tidy: removes the kept part " + path);
        RemovePartial(path);
    }
    for (const std::string& name : records) {
        const std::string path = base + name;
        if (!PathExists(path.substr(0, path.size() - 5)) && OlderThan(path, kPartialIdleSeconds)) RemoveFile(path);
    }
    // A transfer that still runs writes every few seconds (its stall rule); one unwritten for
    // minutes was left by an updater that ended without tidying up.
    for (std::string name : transfers) {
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
            AdoptPartial(path, localPath);
        } else {
            LogEvent("tidy: removes " + path);
            RemovePartial(path);
        }
    }
}
