// Update packages: reading, checking and writing them, and the sampled payload checksum.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "installer/PackageStream.h"
#include "model/InstallPlan.h"
#include "model/TUDRecord.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The checksum of a file; false when it cannot be opened or read.
bool ComputeFileCrc(MoxStr path, uint32_t& crc);

// A package's destination folder: a leading "<INSTALLDIR>" (and one separator after it) is
// replaced by the installation folder and the result ends with a separator; any other text
// stays as it is. Empty when the placeholder stands alone and installFolder is empty.
MoxStr ResolveDestination(MoxStr destination, MoxStr installFolder);

// Whether a payload name from a package keeps the payload a file inside the download folder.
bool IsUsablePayloadName(MoxStr fileName);

// Where a package's payload goes (the download folder) and what "<INSTALLDIR>" stands for.
struct PackageFolders {
    std::string downloadFolder;
    std::string installFolder;
    // Whether a payload already in the download folder may stand for the package's when its
    // sampled checksum matches. Not with the publisher's key in place, nor for a package whose
    // catalog entry has a digest: a checksum that samples every fourth byte proves nothing of a
    // file someone else put there, so the payload is always the one the package holds.
    bool trustPresentPayload = true;
    // Where such a payload is written instead, in a folder of its own: one only the updater
    // writes (InstallPlan::payloadFolder). Empty: the download folder.
    std::string payloadFolder;
};

// What a package is checked against when it is opened: one source of an install plan, or a
// file the folder scan found.
struct PackageCheck {
    int32_t id = -1;   // the update the package must be; -1: any
    std::string sha256;   // hex; empty: not named
    int64_t bytes = -1;   // -1: not named
    bool strict = false;   // nothing present stands for the payload (PackageFolders)
    PackageFolders folders;
    // A folder scan: a package whose id is listed is passed by at its payload, and nothing of
    // a payload that would not keep its own name is written (the install writes it).
    RecordLookup listed;
};

// The check of a record's package: an available record's id, its entry's digest, and the
// folders' rule (listed: a folder scan).
PackageCheck CheckOfRecord(const TUDRecord& record, const PackageFolders& folders,
                           const RecordLookup& listed = nullptr);
// The check of a plan's source: its id, digest and rule.
PackageCheck CheckOfSource(const InstallPlan& plan, const PlanSource& source);

// What the opening of a package came to. Usable: it is the package checked for, its payload
// lies at payloadPath (or, for a scan, was checked and is written at the install). Otherwise
// cause says why, once, for the event log.
struct PackageOpening {
    bool usable = false;
    bool taken = false;   // a scan: its id is listed already; nothing was written or removed
    bool noDestination = false;   // "Couldn't build destination directory"; the package stays
    bool fieldsRead = false;   // the package's fields are known (a package, whatever its checks)
    std::string cause;
    PackageFields fields;
    std::string destination;   // resolved against the install folder
    std::string fileName;
    std::string payloadPath;
    bool payloadOwn = false;   // written for this install alone: it goes with the install
};

// How a payload chunk was met.
enum PayloadWay {
    PAYLOAD_NONE,   // no usable name, or no payload chunk yet
    PAYLOAD_SKIPPED,   // its id is listed: not wanted
    PAYLOAD_PRESENT,   // its own file is there with the checksum: nothing written
    PAYLOAD_SUMMED,   // checked, nothing written
    PAYLOAD_WRITTEN   // written to target
};
struct PayloadChoice {
    PayloadWay way = PAYLOAD_NONE;
    std::string ownPath;   // the payload's own name in the download folder
    std::string target;   // the file made for it
};

// A package read as the download brings its bytes (on the download's worker), its payload
// written on the way, for the opening that follows to take. Bytes and End come from the
// worker; Discard and the opening from the engine's thread, after End.
class PackageFollower {
public:
    PackageFollower(const std::string& packagePath, const PackageCheck& check);
    ~PackageFollower();   // removes a payload nobody took
    PackageFollower(const PackageFollower&) = delete;
    PackageFollower& operator=(const PackageFollower&) = delete;

    void Bytes(const void* data, size_t size);
    // The bytes have all come (transferred) or not; a payload of a package not whole goes.
    void End(bool transferred);
    // Removes the payload unless it was taken, now or, while bytes still come, at End.
    void Discard();
    // For the opening: the read of the whole package at path, once; the payload file is then
    // the caller's.
    bool Take(const std::string& path, PackageRead& read, PayloadChoice& choice);

private:
    void RemoveLocked();

    const std::string packagePath;
    PayloadChoice choice;   // the worker's until End
    PackageStream stream;
    std::mutex lock;
    PackageRead read;   // from End on, under lock
    bool ended = false, whole = false, discarded = false, taken = false;
};

// What a download hashed of the bytes it wrote (and the follower read): its SHA-256 (hex) and
// length; empty when it was not asked to.
struct ArrivedDigest {
    std::string sha256;
    uint64_t bytes = 0;
};

// Reads the package at path once, checks it against check (its digest, its id, its payload's
// checksum) in the same pass, and writes its payload: under its own name in the download
// folder, or for a strict check in a folder of its own where only the updater writes. A
// package that is no package of the check is deleted (cause says why); nothing is shown.
// followed, when it read this very package as it arrived and arrived names what the download
// hashed, is taken instead of reading the file.
PackageOpening OpenPackageFile(const std::string& path, const PackageCheck& check, PackageFollower* followed = nullptr,
                               const ArrivedDigest& arrived = ArrivedDigest());
// Fills record from a usable opening: the package's fields, its payload, STATUS_DOWNLOADED.
void TakeOpening(TUDRecord& record, const PackageOpening& opening);
// Logs why the opening failed and tells the user (or the record, for a package found in the
// download folder) with the fixed texts.
void ReportOpening(TUDRecord& record, const PackageOpening& opening);

// Reads the package at path into record, writes its payload into the download folder and
// checks it; a package that fails is deleted and reported (a message box, or record failed).
// A record whose entry gives "sha256:" or "bytes:" is checked against them in the same pass.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders);
// The same for a folder scan: when the package's id is taken by the time its payload comes
// (listed answers a record), the payload is skipped and nothing is extracted or deleted; the
// record then keeps the taken id and is not to be used.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders, const RecordLookup& listed);
// Tells the user (or the record, for a package found in the download folder) that the package
// failed its checks and is gone.
void ReportBrokenPackage(TUDRecord& record);
// Whether the payload file matches the record's checksum; a file that does not is deleted.
bool VerifyPayloadCrc(TUDRecord& record);
// Writes record and its payload file as a package at path.
void WritePackage(TUDRecord& record, const std::string& path);
// The same with the payload's checksum taken on the way (one pass over it): record.crc becomes it.
void WritePackageSummingPayload(TUDRecord& record, const std::string& path);
