// Update packages: reading, checking and writing them, and the sampled payload checksum.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "installer/PackageStream.h"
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
};

// What the opening of a package chose at its payload chunk, from the fields read before it.
struct PayloadChoice {
    bool skipped = false;   // the id is listed already: the package is not wanted
    bool crcPassed = false;   // the payload's own file is there with the checksum: nothing written
    bool summedOnly = false;   // a scan checked the payload's bytes and wrote none
    bool strict = false;   // partial is in a folder of its own, and stays there until the install
    std::string finalPath;   // the payload's own name in the download folder; empty: no usable name
    std::string partial;   // the temporary file it is written to
};

// A package read as the download brings its bytes (on the download's worker), its payload
// written on the way, for the opening that follows to take. Bytes and End come from the
// worker; Discard and the opening from the engine's thread, after End.
class PackageFollower {
public:
    PackageFollower(const TUDRecord& record, const PackageFolders& folders);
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

// Reads the package at path into record, writes its payload into the download folder and
// checks it; a package that fails is deleted and reported (a message box, or record failed).
// A record whose entry gives "sha256:" or "bytes:" is checked against them in the same pass
// (or against what the download hashed of the bytes followed), before anything of it is used.
// followed, when it read this very package as it arrived, is taken instead of reading the file.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 PackageFollower* followed = nullptr);
// The same for a folder scan: when the package's id is taken by the time its payload comes
// (listed answers a record), the payload is skipped and nothing is extracted or deleted; the
// record then keeps the taken id and is not to be used.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders, const RecordLookup& listed);
// For a record the folder scan listed without writing its payload: reads its package again,
// checked as the scan checked it (the same digest, the same id), and writes the payload for
// the install. False, the record failed and the package gone, when it is no longer that package.
bool ExtractCheckedPayload(TUDRecord& record, const PackageFolders& folders);
// Tells the user (or the record, for a package found in the download folder) that the package
// failed its checks and is gone.
void ReportBrokenPackage(TUDRecord& record);
// Whether the payload file matches the record's checksum; a file that does not is deleted.
bool VerifyPayloadCrc(TUDRecord& record);
// Writes record and its payload file as a package at path.
void WritePackage(TUDRecord& record, const std::string& path);
// The same with the payload's checksum taken on the way (one pass over it): record.crc becomes it.
void WritePackageSummingPayload(TUDRecord& record, const std::string& path);
