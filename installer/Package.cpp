// Update packages: opening and checking them through the package stream, writing them, the payload checksum.
#include "installer/Package.h"

#include "MoxDepot/Utilities.h"
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileRetry.h"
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

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A move into the folder the payload would lie in: the file of its name is the one it replaces.
bool MovesIntoDownloadFolder(int32_t installType, const std::string& destination, const PackageFolders& folders) {
    if (installType != INSTALL_MOVE || destination.empty()) return false;
    std::string folder = ResolveDestination(MoxStr(destination), MoxStr(folders.installFolder)).Str();
    return !folder.empty() && IsSameFile(folder, folders.downloadFolder.empty() ? "." : folders.downloadFolder);
}

// A checked payload takes its own name, unless a move would put it into the folder it lies in:
// then the file of that name is the one it replaces, which stays until the install. Empty when
// it could not be placed.
std::string PlacePayload(const PackageOpening& opening, const PayloadChoice& choice, const PackageFolders& folders) {
    const int32_t type = opening.fields.installType.value_or(0);
    if (MovesIntoDownloadFolder(type, opening.fields.destination, folders)) return choice.target;
    if (RenamePatiently(choice.target, choice.ownPath)) return choice.ownPath;
    // The name may be held open by another updater that put the same payload there.
    RemoveFile(choice.target);
    uint32_t crc = 0;
    if (ComputeFileCrc(MoxStr(choice.ownPath), crc) && crc == opening.fields.crc.value_or(0)) return choice.ownPath;
    return std::string();
}

// A folder made for this one opening, the payload inside under its own name (a program's
// extension decides how it starts): nobody can have put anything there, and no two packages
// share it. Empty when no such folder could be made.
std::string OwnPayloadPath(const std::string& parent, const std::string& fileName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string folder = PartialName(parent + fileName);
        SysResult made = MakeDirectory(folder);
        if (made) return EnsureTrailingSeparator(MoxStr(folder)).Str() + fileName;
        // The first payload makes the folder (another updater of the key may also have just
        // removed it, as it emptied it).
        if (made == SYS_NOT_FOUND) CreateDirectoryChain(MoxStr(parent));
    }
    return std::string();
}

// The payload chunk: skipped when its id is listed, nowhere without a usable name, left alone
// when its own file is there with the checksum, else written under a temporary name. A file of
// its name stays until its replacement is whole and checked: the download folder may be the
// game's own folder, holding the file to replace. Strict: written where only the updater writes.
PayloadWanted ChoosePayload(PayloadChoice& choice, const PackageFields& soFar, const PackageCheck& check) {
    choice = PayloadChoice();
    const PackageFolders& folders = check.folders;
    const int32_t id = soFar.id.value_or(check.id);
    if (check.listed && id >= 0 && check.listed(id)) {
        choice.way = PAYLOAD_SKIPPED;   // the package is not wanted; its payload need not be read
        return PayloadWanted();
    }
    // The name comes from the network: without a proper file name the payload would not be a
    // file inside the download folder. Nothing is written.
    const std::string fileName = soFar.storedFileName ? FileNamePart(MoxStr(*soFar.storedFileName)).Str() : "";
    if (!IsUsablePayloadName(MoxStr(fileName))) return PayloadWanted();
    choice.ownPath = folders.downloadFolder + fileName;
    uint32_t present = 0;
    if (!check.strict && FileExists(MoxStr(choice.ownPath)) && ComputeFileCrc(MoxStr(choice.ownPath), present) &&
        present == soFar.crc.value_or(0)) {
        choice.way = PAYLOAD_PRESENT;
        return PayloadWanted();
    }
    PayloadWanted wanted;
    wanted.sum = true;
    // A scan only sums a payload it would not keep under its own name; the install extracts it.
    if (check.listed &&
        (check.strict || MovesIntoDownloadFolder(soFar.installType.value_or(0), soFar.destination, folders))) {
        choice.way = PAYLOAD_SUMMED;
        return wanted;
    }
    if (check.strict)
        choice.target = OwnPayloadPath(folders.payloadFolder.empty() ? folders.downloadFolder : folders.payloadFolder,
                                       fileName);
    else
        choice.target = PartialName(choice.ownPath);
    choice.way = PAYLOAD_WRITTEN;
    wanted.writeTo = choice.target;
    return wanted;
}

// Why the bytes are not what the check names; empty when they are.
std::string DigestMismatch(const PackageCheck& check, const std::string& sha256, uint64_t bytes) {
    if (check.bytes >= 0 && bytes != static_cast<uint64_t>(check.bytes))
        return "it has " + std::to_string(bytes) + " bytes, the list says " + std::to_string(check.bytes);
    if (!check.sha256.empty() && !SameSha256(sha256, check.sha256))
        return "its SHA-256 is " + (sha256.empty() ? std::string("unknown") : sha256) + ", the list says " +
               check.sha256;
    return std::string();
}

const char* VerdictText(PackageVerdict verdict) {
    switch (verdict) {
    case PACKAGE_NOT_PACKAGE: return "not an update package";
    case PACKAGE_NO_DATA: return "no update data in it";
    case PACKAGE_DAMAGED: return "damaged (a chunk out of bounds)";
    case PACKAGE_CUT: return "cut short";
    default: return "";
    }
}

bool Judged(const PackageCheck& check) { return !check.sha256.empty() || check.bytes >= 0; }

// Judges what one reading found. A payload written and not kept is removed here.
PackageOpening Judge(const std::string& path, const PackageCheck& check, const PackageRead& read,
                     const PayloadChoice& choice, const ArrivedDigest& digest) {
    PackageOpening opening;
    const bool written = choice.way == PAYLOAD_WRITTEN && read.payloadPath == choice.target && read.payloadWritten;
    auto fail = [&](const std::string& cause) {
        if (!read.payloadPath.empty()) RemovePayload(read.payloadPath);
        opening.cause = "package " + path + ": " + cause;
        return opening;
    };
    if (!read.payloadPath.empty() && !written) RemovePayload(read.payloadPath);
    if (read.verdict == PACKAGE_NOT_PACKAGE || read.verdict == PACKAGE_NO_DATA) return fail(VerdictText(read.verdict));
    // Checked before anything of the package is used: it may come from anyone.
    if (Judged(check)) {
        std::string mismatch = DigestMismatch(check, digest.sha256, digest.bytes);
        if (!mismatch.empty()) return fail(mismatch);
    }
    opening.fieldsRead = true;
    opening.fields = read.fields;
    const PackageFields& f = read.fields;
    if (f.storedFileName) opening.fileName = FileNamePart(MoxStr(*f.storedFileName)).Str();
    if (!f.destination.empty()) {
        opening.destination = ResolveDestination(MoxStr(f.destination), MoxStr(check.folders.installFolder)).Str();
        if (opening.destination.empty()) {
            // The payload stays as extracted; the next opening checks it again.
            if (written && !check.strict) PlacePayload(opening, choice, check.folders);
            if (written && check.strict) RemovePayload(choice.target);
            opening.noDestination = true;
            opening.cause = "package " + path + ": its destination " + f.destination + " names no folder";
            return opening;
        }
    }
    if (check.id >= 0 && f.id && *f.id != check.id)
        return fail("it holds update " + std::to_string(*f.id) + ", not " + std::to_string(check.id));
    // A package cut short or damaged is not the package, whatever its payload.
    if (read.verdict != PACKAGE_OK) return fail(VerdictText(read.verdict));
    const uint32_t crc = f.crc.value_or(0);
    switch (choice.way) {
    case PAYLOAD_NONE: return fail(read.payloadMet ? "its payload has no usable file name" : "it holds no payload");
    case PAYLOAD_SKIPPED: return fail("its update is listed already");
    case PAYLOAD_PRESENT: opening.payloadPath = choice.ownPath; break;
    case PAYLOAD_SUMMED:
        if (!read.payloadMet || read.payloadBytes != read.payloadLength) return fail("its payload is cut short");
        if (read.payloadCrc != crc)
            return fail("its payload's checksum is " + Hex32(read.payloadCrc) + ", the package says " + Hex32(crc));
        break;
    case PAYLOAD_WRITTEN:
        if (!written) return fail("its payload could not be written to " + choice.target);
        if (read.payloadCrc != crc)
            return fail("its payload's checksum is " + Hex32(read.payloadCrc) + ", the package says " + Hex32(crc));
        if (check.strict) {
            opening.payloadPath = choice.target;
            opening.payloadOwn = true;
        } else {
            opening.payloadPath = PlacePayload(opening, choice, check.folders);
            if (opening.payloadPath.empty()) return fail("its payload could not take the name " + choice.ownPath);
            opening.payloadOwn = IsInstallsOwnPayload(opening.payloadPath);
        }
        break;
    }
    opening.usable = true;
    return opening;
}

}   // namespace

PackageCheck CheckOfSource(const InstallPlan& plan, const PlanSource& source) {
    PackageCheck check;
    check.id = plan.id;
    check.sha256 = source.sha256;
    check.bytes = source.bytes;
    check.strict = source.strict;
    check.folders = PackageFolders{plan.downloadFolder, plan.installFolder, !source.strict, plan.payloadFolder};
    return check;
}

PackageOpening OpenPackageFile(const std::string& path, const PackageCheck& check, PackageFollower* followed,
                               const ArrivedDigest& arrived) {
    for (;;) {
        PackageRead read;
        PayloadChoice choice;
        ArrivedDigest digest;
        // The download hashed the very bytes the follower read; any other reading hashes what it reads.
        const bool downloadHashed = !arrived.sha256.empty() || check.sha256.empty();
        if (followed && downloadHashed && followed->Take(path, read, choice)) {
            LogEvent("payload of " + path + " taken from the download");
            digest = ArrivedDigest{arrived.sha256, read.bytes};
        } else {
            std::unique_ptr<Sha256> hash;
            if (Judged(check)) hash.reset(new Sha256());
            // Opened to install, the payload is flushed before it is put in place: it goes to the
            // disk while it is written. A folder scan's need not.
            PackageStream stream(
                    [&](const PackageFields& soFar, uint64_t, uint32_t) { return ChoosePayload(choice, soFar, check); },
                    hash.get(), !check.listed);
            FeedFile(stream, path);   // a file that cannot be read is no package
            read = stream.End();
            if (hash) digest = ArrivedDigest{hash->FinalHex(), read.bytes};
        }
        if (choice.way == PAYLOAD_SKIPPED && read.payloadMet) {
            const int32_t id = read.fields.id.value_or(check.id);
            if (check.listed(id)) {
                PackageOpening taken;
                taken.taken = true;
                taken.fields = read.fields;
                return taken;
            }
            // A later chunk gave another id, one not listed: the payload is wanted after all.
            PackageCheck again = check;
            again.listed = nullptr;
            return OpenPackageFile(path, again);
        }
        PackageOpening opening = Judge(path, check, read, choice, digest);
        if (!opening.usable && !opening.noDestination) RemoveFile(path);
        return opening;
    }
}

void TakeOpening(TUDRecord& record, const PackageOpening& opening) {
    const PackageFields& f = opening.fields;
    record.name = f.name;
    record.sizeText = f.sizeText;
    record.description = f.description;
    record.destination = opening.destination;
    if (f.id) record.id = *f.id;
    if (f.crc) record.crc = *f.crc;
    if (f.installType) record.installType = *f.installType;
    // The list's requirements stay as they are; the package adds only those the list lacks.
    std::unordered_set<int32_t> required(record.requires.begin(), record.requires.end());
    for (int32_t id : f.requires)
        if (required.insert(id).second) record.requires.push_back(id);
    if (f.storedFileName) record.fileName = opening.fileName;
    record.payloadPath = opening.payloadPath;
    if (opening.noDestination) {
        record.SetFailed("Couldn't build destination directory");
        return;
    }
    if (record.status == STATUS_AVAILABLE) record.status = STATUS_DOWNLOADED;
    record.sizeText.clear();
}

void ReportOpening(TUDRecord& record, const PackageOpening& opening) {
    if (!opening.cause.empty()) LogEvent("update " + std::to_string(record.id) + ": " + opening.cause);
    if (opening.noDestination) {
        TakeOpening(record, opening);
        return;
    }
    // A package whose checks failed after its fields were read is named as it names itself.
    if (opening.fieldsRead && !opening.fields.name.empty()) record.name = opening.fields.name;
    ReportBrokenPackage(record);
}

PackageCheck CheckOfRecord(const TUDRecord& record, const PackageFolders& folders, const RecordLookup& listed) {
    PackageCheck check;
    check.id = record.status == STATUS_AVAILABLE ? record.id : -1;
    check.sha256 = record.sha256;
    check.bytes = record.bytes;
    check.strict = !folders.trustPresentPayload || !record.sha256.empty();
    check.folders = folders;
    check.folders.trustPresentPayload = !check.strict;
    check.listed = listed;
    return check;
}

namespace {

void OpenRecordPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                       const RecordLookup& listed) {
    record.packagePath = path;
    PackageOpening opening = OpenPackageFile(path, CheckOfRecord(record, folders, listed));
    if (opening.taken) {
        record.id = opening.fields.id.value_or(record.id);   // taken: the caller drops the record
        return;
    }
    if (opening.usable)
        TakeOpening(record, opening);
    else
        ReportOpening(record, opening);
}

}   // namespace

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders) {
    OpenRecordPackage(record, path, folders, nullptr);
}

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 const RecordLookup& listed) {
    OpenRecordPackage(record, path, folders, listed);
}

PackageFollower::PackageFollower(const std::string& packagePath, const PackageCheck& check)
    : packagePath(packagePath),
      stream([this, check](const PackageFields& soFar, uint64_t,
                           uint32_t) { return ChoosePayload(choice, soFar, check); },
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
