// Update packages: opening and checking them through the package stream, writing them, the payload checksum.
#include "installer/Package.h"

#include "MoxDepot/Utilities.h"
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

const size_t READ_WINDOW = 8u << 20;   // mapped at a time

const char* const CORRUPT_PACKAGE = "Failed CRC test. Currupt .upd file";

}   // namespace

bool ComputeFileCrc(MoxStr path, uint32_t& crc) {
    // The package stream's reading of a file, every byte summed.
    MappedFile file;
    if (!file.Open(path.Str())) return false;
    SampledCrc sum;
    while (sum.Count() < file.Size()) {
        size_t got = 0;
        const char* view = file.View(sum.Count(), READ_WINDOW, got);
        if (!view) return false;
        sum.Feed(view, got);
    }
    crc = sum.Value();
    return true;
}

MoxStr ResolveDestination(MoxStr destination, MoxStr installFolder) {
    const int placeholderLength = static_cast<int>(std::strlen(INSTALLDIR_PLACEHOLDER));
    if (std::strncmp(destination.CStr(), INSTALLDIR_PLACEHOLDER, placeholderLength) != 0) return destination;
    MoxStr rest = destination;
    rest.DropLeft(placeholderLength);
    if (!rest.IsEmpty() && IsPathSeparator(rest.GetAt(0))) rest.DropLeft(1);
    return EnsureTrailingSeparator(installFolder + rest);
}

bool IsUsablePayloadName(MoxStr fileName) {
    const char* name = fileName.CStr();
    return !fileName.IsEmpty() && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           FileNamePart(fileName).Length() == fileName.Length() && !IsReservedDeviceName(fileName.Str());
}

namespace {

// A checked payload takes its own name, unless a move would put it into the folder it lies in:
// then the file of that name is the one it replaces, which stays until the install.
bool PlacePayload(TUDRecord& record, const std::string& partial, const std::string& payload) {
    std::string folder = payload.substr(0, payload.size() - record.fileName.size());
    if (record.installType == INSTALL_MOVE && !record.destination.empty() &&
        IsSameFile(EnsureTrailingSeparator(MoxStr(record.destination)).Str(), folder.empty() ? "." : folder))
        return true;
    record.payloadPath = payload;
    if (RenameReplacing(partial, payload)) return true;
    // The name may be held open by another updater that put the same payload there.
    RemoveFile(partial);
    uint32_t crc = 0;
    return ComputeFileCrc(MoxStr(payload), crc) && crc == record.crc;
}

}   // namespace

namespace {

// What the record held before the package is read: the fields the payload chunk is judged by
// when the package has not given them yet.
struct RecordDefaults {
    int32_t id;
    uint32_t crc;
    std::string fileName;
    bool digested;   // its catalog entry names the package's SHA-256
};

RecordDefaults DefaultsOf(const TUDRecord& record) {
    return RecordDefaults{record.id, record.crc, record.fileName, !record.sha256.empty()};
}

// Nothing already in the download folder may stand for the payload: under the key, or for a
// package whose entry has a digest.
bool Strict(const PackageFolders& folders, const RecordDefaults& defaults) {
    return !folders.trustPresentPayload || defaults.digested;
}

// A move into the folder the payload would lie in: the file of its name is the one it replaces.
bool MovesIntoDownloadFolder(const PackageFields& soFar, const PackageFolders& folders) {
    if (soFar.installType.value_or(0) != INSTALL_MOVE || soFar.destination.empty()) return false;
    std::string folder = ResolveDestination(MoxStr(soFar.destination), MoxStr(folders.installFolder)).Str();
    return !folder.empty() && IsSameFile(folder, folders.downloadFolder.empty() ? "." : folders.downloadFolder);
}

// A folder made for this one opening, the payload inside under its own name (a program's
// extension decides how it starts): nobody can have put anything there, and no two packages
// share it. Empty when no such folder could be made.
std::string OwnPayloadPath(const std::string& downloadFolder, const std::string& fileName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string folder = PartialName(downloadFolder + fileName);
        if (MakeDirectory(folder)) return EnsureTrailingSeparator(MoxStr(folder)).Str() + fileName;
    }
    return std::string();
}

// The payload chunk: skipped when its id is listed, nowhere without a usable name, left alone
// when its own file is there with the checksum, else written under a temporary name. A file of
// its name stays until its replacement is whole and checked: the download folder may be the
// game's own folder, holding the file to replace.
PayloadWanted ChoosePayload(PayloadChoice& choice, const PackageFields& soFar, const RecordDefaults& defaults,
                            const PackageFolders& folders, const RecordLookup& listed) {
    choice = PayloadChoice();
    const int32_t id = soFar.id.value_or(defaults.id);
    if (listed && id >= 0 && listed(id)) {
        choice.skipped = true;   // the package is not wanted; its payload need not be read
        return PayloadWanted();
    }
    // The name comes from the network: without a proper file name the payload would not be a
    // file inside the download folder. Nothing is written.
    const std::string fileName =
            soFar.storedFileName ? FileNamePart(MoxStr(*soFar.storedFileName)).Str() : defaults.fileName;
    if (!IsUsablePayloadName(MoxStr(fileName))) return PayloadWanted();
    choice.finalPath = folders.downloadFolder + fileName;
    const bool strict = Strict(folders, defaults);
    uint32_t present = 0;
    if (!strict && FileExists(MoxStr(choice.finalPath)) && ComputeFileCrc(MoxStr(choice.finalPath), present) &&
        present == soFar.crc.value_or(defaults.crc)) {
        choice.crcPassed = true;
        return PayloadWanted();
    }
    choice.strict = strict;
    PayloadWanted wanted;
    // A scan only sums a payload it would not keep under its own name; the install extracts it.
    if (listed && (strict || MovesIntoDownloadFolder(soFar, folders))) {
        choice.summedOnly = true;
        wanted.sum = true;
        return wanted;
    }
    choice.partial = strict ? OwnPayloadPath(folders.downloadFolder, fileName) : PartialName(choice.finalPath);
    wanted.writeTo = choice.partial;
    wanted.sum = true;
    return wanted;
}

// The package's SHA-256 and length, as far as its catalog entry names them.
struct PackageDigest {
    std::string sha256;
    uint64_t bytes = 0;
};

bool Judged(const TUDRecord& record) { return !record.sha256.empty() || record.bytes >= 0; }

void FinishOpening(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                   const RecordLookup& listed, const TUDRecord& untouched, const PackageRead& read,
                   const PayloadChoice& choice, const PackageDigest& digest);

void OpenPackageFile(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                     const RecordLookup& listed, PackageFollower* followed) {
    const TUDRecord untouched = record;
    record.packagePath = path;
    PackageRead read;
    PayloadChoice choice;
    PackageDigest digest;
    // The download hashed the very bytes the follower read; any other reading hashes what it reads.
    const bool downloadHashed = !record.downloadedSha256.empty() || record.sha256.empty();
    if (followed && downloadHashed && followed->Take(path, read, choice)) {
        LogEvent("payload of " + path + " taken from the download");
        digest.sha256 = record.downloadedSha256;
        digest.bytes = read.bytes;
    } else {
        const RecordDefaults defaults = DefaultsOf(record);
        std::unique_ptr<Sha256> hash;
        if (Judged(record)) hash.reset(new Sha256());
        // Opened to install, the payload is flushed before it is put in place: it goes to the
        // disk while it is written. A folder scan's need not.
        PackageStream stream([&](const PackageFields& soFar, uint64_t,
                                 uint32_t) { return ChoosePayload(choice, soFar, defaults, folders, listed); },
                             hash.get(), !listed);
        FeedFile(stream, path);   // a file that cannot be read is no package
        read = stream.End();
        if (hash) {
            digest.sha256 = hash->FinalHex();
            digest.bytes = read.bytes;
        }
    }
    // Used once: a later download of the same record brings its own.
    record.downloadedSha256.clear();
    record.downloadedBytes = 0;
    FinishOpening(record, path, folders, listed, untouched, read, choice, digest);
}

bool MatchesEntry(const TUDRecord& record, const PackageDigest& digest) {
    if (record.bytes >= 0 && digest.bytes != static_cast<uint64_t>(record.bytes)) return false;
    return record.sha256.empty() || SameSha256(digest.sha256, record.sha256);
}

void FinishOpening(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                   const RecordLookup& listed, const TUDRecord& untouched, const PackageRead& read,
                   const PayloadChoice& choice, const PackageDigest& digest) {
    // A package fetched for a listed update must be that update: its id is not to replace the list's.
    const int32_t listedId = record.id;
    const bool forListedEntry = record.status == STATUS_AVAILABLE && listedId >= 0;
    // The payload just written, under its temporary name, and whether it came whole.
    const bool written = !choice.partial.empty() && read.payloadPath == choice.partial && read.payloadWritten;
    if (!read.payloadPath.empty() && !written) RemovePayload(read.payloadPath);
    if (read.payloadMet && choice.skipped && listed(read.fields.id.value_or(record.id))) {
        record.id = read.fields.id.value_or(record.id);   // taken: the caller drops the record
        return;
    }
    // Checked before anything of the package is used: it may come from anyone.
    if (read.verdict == PACKAGE_NOT_PACKAGE || read.verdict == PACKAGE_NO_DATA ||
        (Judged(record) && !MatchesEntry(record, digest))) {
        if (written) RemovePayload(choice.partial);
        RemoveFile(record.packagePath);
        ReportBrokenPackage(record);
        return;
    }
    const PackageFields& f = read.fields;
    record.name = f.name;
    record.sizeText = f.sizeText;
    record.description = f.description;
    record.destination = f.destination;
    if (f.id) record.id = *f.id;
    if (f.crc) record.crc = *f.crc;
    if (f.installType) record.installType = *f.installType;
    // The list's requirements stay as they are; the package adds only those the list lacks.
    std::unordered_set<int32_t> required(record.requires.begin(), record.requires.end());
    for (int32_t id : f.requires)
        if (required.insert(id).second) record.requires.push_back(id);
    if (f.storedFileName) record.fileName = FileNamePart(MoxStr(*f.storedFileName)).Str();
    const std::string partialPayload = written ? choice.partial : std::string();
    if (!read.payloadMet || choice.skipped || choice.summedOnly)
        record.payloadPath.clear();
    else if (written)
        record.payloadPath = choice.partial;
    else
        record.payloadPath = choice.crcPassed ? choice.finalPath : std::string();

    if (read.payloadMet && choice.skipped) {
        // A later chunk gave another id, one not listed: the payload is wanted after all.
        record = untouched;
        OpenPackageFile(record, path, folders, nullptr, nullptr);
        return;
    }

    if (!record.destination.empty()) {
        record.destination = ResolveDestination(MoxStr(record.destination), MoxStr(folders.installFolder)).Str();
        if (record.destination.empty()) {
            // The payload stays as extracted; the next opening checks it again.
            if (written && !choice.strict) PlacePayload(record, partialPayload, choice.finalPath);
            if (written && choice.strict) RemovePayload(partialPayload);
            record.SetFailed("Couldn't build destination directory");
            return;
        }
    }
    // A package cut short or damaged is not the package, whatever its payload.
    const bool intact = read.verdict == PACKAGE_OK;
    bool usable = false;
    if (forListedEntry && record.id != listedId) {
        record.id = listedId;
        if (written) RemovePayload(partialPayload);
    } else if (choice.summedOnly) {
        usable = intact && read.payloadMet && read.payloadBytes == read.payloadLength && read.payloadCrc == record.crc;
    } else if (written) {
        // Checked from the bytes written, in the same pass; a mismatch is deleted as before.
        usable = intact && read.payloadCrc == record.crc;
        if (!usable) RemovePayload(partialPayload);
    } else {
        usable = intact && (choice.crcPassed || VerifyPayloadCrc(record));
    }
    // Under the key the payload stays in its own folder until the install takes it from there.
    if (usable && written && !choice.strict) usable = PlacePayload(record, partialPayload, choice.finalPath);
    if (usable) {
        if (record.status == STATUS_AVAILABLE) record.status = STATUS_DOWNLOADED;
        record.sizeText.clear();
        return;
    }
    RemoveFile(record.packagePath);
    ReportBrokenPackage(record);
}

}   // namespace

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders, PackageFollower* followed) {
    OpenPackageFile(record, path, folders, nullptr, followed);
}

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 const RecordLookup& listed) {
    OpenPackageFile(record, path, folders, listed, nullptr);
}

PackageFollower::PackageFollower(const TUDRecord& record, const PackageFolders& folders)
    : packagePath(record.packagePath),
      stream(
              [this, defaults = DefaultsOf(record), folders](const PackageFields& soFar, uint64_t, uint32_t) {
                  return ChoosePayload(choice, soFar, defaults, folders, nullptr);
              },
              nullptr, true) {}

// Without an End the bytes never all came: nothing written is kept.
PackageFollower::~PackageFollower() {
    std::lock_guard<std::mutex> hold(lock);
    if (!ended) read = stream.End();
    RemoveLocked();
}

void PackageFollower::Bytes(const void* data, size_t size) { stream.Feed(data, size); }

void PackageFollower::End(bool transferred) {
    const PackageRead& done = stream.End();
    std::lock_guard<std::mutex> hold(lock);
    read = done;
    ended = true;
    whole = transferred;
    if (!whole || discarded) RemoveLocked();
}

void PackageFollower::Discard() {
    std::lock_guard<std::mutex> hold(lock);
    discarded = true;
    if (ended) RemoveLocked();
}

bool PackageFollower::Take(const std::string& path, PackageRead& out, PayloadChoice& chosen) {
    std::lock_guard<std::mutex> hold(lock);
    if (!ended || !whole || discarded || taken || path != packagePath) return false;
    // The same bytes: the file holds as many as were followed.
    MappedFile file;
    if (!file.Open(path) || file.Size() != read.bytes) return false;
    taken = true;
    out = read;
    chosen = choice;
    return true;
}

void PackageFollower::RemoveLocked() {
    if (taken || read.payloadPath.empty()) return;
    RemovePayload(read.payloadPath);
    read.payloadPath.clear();
}

bool ExtractCheckedPayload(TUDRecord& record, const PackageFolders& folders) {
    TUDRecord opened(STATUS_DOWNLOADED);
    opened.id = record.id;
    opened.sha256 = record.sha256;
    opened.bytes = record.bytes;
    OpenPackageFile(opened, record.packagePath, folders, nullptr, nullptr);
    if (opened.status == STATUS_DOWNLOADED && opened.id == record.id && !opened.payloadPath.empty()) {
        record.payloadPath = opened.payloadPath;
        record.installType = opened.installType;
        record.destination = opened.destination;
        record.fileName = opened.fileName;
        record.crc = opened.crc;
        return true;
    }
    // Changed since the scan: no longer the package that was listed.
    RemovePayload(opened.payloadPath);
    record.SetFailed(opened.status == STATUS_FAILED ? opened.description : std::string(CORRUPT_PACKAGE));
    return false;
}

void ReportBrokenPackage(TUDRecord& record) {
    if (record.status == STATUS_DOWNLOADED) {
        record.SetFailed(CORRUPT_PACKAGE);
    } else {
        ShowMessageBox(record.name + " did not survive the download. Try downloading it again.", "Error", MB_BUTTONS_OK,
                       MB_ICON_NONE);
    }
}

bool VerifyPayloadCrc(TUDRecord& record) {
    uint32_t actual = 0;
    if (!record.payloadPath.empty() && ComputeFileCrc(MoxStr(record.payloadPath), actual) && actual == record.crc)
        return true;
    if (!record.payloadPath.empty()) RemoveFile(record.payloadPath);
    return false;
}

namespace {

void WritePackageFile(TUDRecord& record, const std::string& path, bool summing) {
    record.packagePath = path;
    ChunkFileWriter writer;
    writer.Open(MoxStr(path), UPDATEFILE);
    writer.BeginChunk(static_cast<uint32_t>(UPDATEDATA.Id()));
    writer.WriteString(UPDATE_NAME, MoxStr(record.name));
    writer.WriteInt(UPDATE_ID, record.id);
    writer.WriteString(UPDATE_DESCRIPTION, MoxStr(record.description));
    writer.WriteString(UPDATE_DESTLOC, MoxStr(record.destination));
    for (int32_t required : record.requires) writer.WriteInt(UPDATE_REQUIRES, required);
    uint64_t crcAt = writer.WriteIntAt(UPDATE_CRC, static_cast<int32_t>(record.crc));
    writer.WriteString(UPDATE_SIZE, MoxStr(record.sizeText));
    writer.WriteInt(UPDATE_INSTALLTYPE, record.installType);
    // The name only: the folder the publisher packed from means nothing on the player's machine.
    writer.WriteString(UPDATE_FILENAME, FileNamePart(MoxStr(record.payloadPath)));
    if (summing) {
        SampledCrc sum;
        writer.WriteFile(UPDATE_FILE, MoxStr(record.payloadPath),
                         [&sum](const char* data, size_t count) { sum.Feed(data, count); });
        record.crc = sum.Value();
        writer.PatchInt(crcAt, static_cast<int32_t>(record.crc));
    } else {
        writer.WriteFile(UPDATE_FILE, MoxStr(record.payloadPath));
    }
    writer.EndChunk();
    writer.Close();
}

}   // namespace

void WritePackage(TUDRecord& record, const std::string& path) { WritePackageFile(record, path, false); }

void WritePackageSummingPayload(TUDRecord& record, const std::string& path) { WritePackageFile(record, path, true); }
