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
    uint32_t present = 0;
    if (folders.trustPresentPayload && !defaults.digested && FileExists(MoxStr(choice.finalPath)) &&
        ComputeFileCrc(MoxStr(choice.finalPath), present) && present == soFar.crc.value_or(defaults.crc)) {
        choice.crcPassed = true;
        return PayloadWanted();
    }
    choice.partial = PartialName(choice.finalPath);
    PayloadWanted wanted;
    wanted.writeTo = choice.partial;
    return wanted;
}

void FinishOpening(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                   const RecordLookup& listed, const TUDRecord& untouched, const PackageRead& read,
                   const PayloadChoice& choice);

void OpenPackageFile(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                     const RecordLookup& listed, PackageFollower* followed) {
    const TUDRecord untouched = record;
    record.packagePath = path;
    PackageRead read;
    PayloadChoice choice;
    if (followed && followed->Take(path, read, choice)) {
        LogEvent("payload of " + path + " taken from the download");
    } else {
        const RecordDefaults defaults = DefaultsOf(record);
        // Opened to install, the payload is flushed before it is put in place: it goes to the
        // disk while it is written. A folder scan's need not.
        PackageStream stream([&](const PackageFields& soFar, uint64_t,
                                 uint32_t) { return ChoosePayload(choice, soFar, defaults, folders, listed); },
                             nullptr, !listed);
        FeedFile(stream, path);   // a file that cannot be read is no package
        read = stream.End();
    }
    FinishOpening(record, path, folders, listed, untouched, read, choice);
}

void FinishOpening(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                   const RecordLookup& listed, const TUDRecord& untouched, const PackageRead& read,
                   const PayloadChoice& choice) {
    // A package fetched for a listed update must be that update: its id is not to replace the list's.
    const int32_t listedId = record.id;
    const bool forListedEntry = record.status == STATUS_AVAILABLE && listedId >= 0;
    // The payload just written, under its temporary name, and whether it came whole.
    const bool written = !choice.partial.empty() && read.payloadPath == choice.partial && read.payloadWritten;
    if (!read.payloadPath.empty() && !written) RemoveFile(read.payloadPath);
    if (read.verdict == PACKAGE_NOT_PACKAGE || read.verdict == PACKAGE_NO_DATA) {
        if (written) RemoveFile(choice.partial);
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
    if (!read.payloadMet || choice.skipped)
        record.payloadPath.clear();
    else if (written)
        record.payloadPath = choice.partial;
    else
        record.payloadPath = choice.crcPassed ? choice.finalPath : std::string();

    if (read.payloadMet && choice.skipped) {
        if (listed(record.id)) return;   // the caller drops it; nothing was written
        // A later chunk gave another id, one not listed: the payload is wanted after all.
        record = untouched;
        OpenPackageFile(record, path, folders, nullptr, nullptr);
        return;
    }

    if (!record.destination.empty()) {
        record.destination = ResolveDestination(MoxStr(record.destination), MoxStr(folders.installFolder)).Str();
        if (record.destination.empty()) {
            // The payload stays as extracted; the next opening checks it again.
            if (written) PlacePayload(record, partialPayload, choice.finalPath);
            record.SetFailed("Couldn't build destination directory");
            return;
        }
    }
    // A package cut short or damaged is not the package, whatever its payload.
    const bool intact = read.verdict == PACKAGE_OK;
    bool usable = false;
    if (forListedEntry && record.id != listedId) {
        record.id = listedId;
        if (written) RemoveFile(partialPayload);
    } else if (written) {
        // Checked from the bytes written, in the same pass; a mismatch is deleted as before.
        usable = intact && read.payloadCrc == record.crc;
        if (!usable) RemoveFile(partialPayload);
    } else {
        usable = intact && (choice.crcPassed || VerifyPayloadCrc(record));
    }
    if (usable && written) usable = PlacePayload(record, partialPayload, choice.finalPath);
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
    RemoveFile(read.payloadPath);
    read.payloadPath.clear();
}

void ReportBrokenPackage(TUDRecord& record) {
    if (record.status == STATUS_DOWNLOADED) {
        record.SetFailed(CORRUPT_PACKAGE);
    } else {
        ShowMessageBox(record.name + " did not survive the download. Try downloading it again.", "Error", MB_BUTTONS_OK,
                       MB_ICON_NONE);
    }
}

bool PackageMatchesDigest(TUDRecord& record) {
    std::string actual = record.downloadedSha256;
    uint64_t actualBytes = record.downloadedBytes;
    // Used once: a later download of the same record brings its own.
    record.downloadedSha256.clear();
    record.downloadedBytes = 0;
    if (record.sha256.empty() && record.bytes < 0) return true;
    bool matches = !actual.empty() || Sha256File(record.packagePath, actual, actualBytes);
    if (matches && record.bytes >= 0) matches = actualBytes == static_cast<uint64_t>(record.bytes);
    if (matches && !record.sha256.empty()) matches = SameSha256(actual, record.sha256);
    if (!matches) RemoveFile(record.packagePath);
    return matches;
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
