// Update packages: reading, checking and writing them, and the sampled payload checksum.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "model/TUDRecord.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

// CRC-32 (0xEDB88320, preset ~0, result complemented) of a sample of a byte run: the bytes at
// offsets 0, 4, 8, ... and, when the run's length is a positive multiple of 4, the byte at
// length - 4 once more. A run of no bytes feeds nothing, so its checksum is 0.
class SampledCrc {
public:
    void Feed(const void* data, size_t count);   // the next bytes of the run, in any block sizes
    // The bytes SampleBytes picked from the next rawCount bytes of the run.
    void FeedSample(const unsigned char* sample, size_t count, uint64_t rawCount);
    // Continues this run with a later one, summed on its own from a group boundary.
    void Append(const SampledCrc& later);
    uint32_t Value() const;
    uint64_t Count() const { return total; }

private:
    uint32_t value = 0;   // the checksum of what was fed so far
    uint64_t total = 0;   // bytes of the run
    uint64_t fed = 0;     // bytes fed to the CRC
    unsigned char lastFed = 0;
};

// Picks the bytes that the checksum feeds from count bytes that stand at offset in the run:
// the first byte of every group that starts among them. sample needs count / 4 + 1 bytes.
size_t SampleBytes(const void* data, size_t count, uint64_t offset, unsigned char* sample);

// The checksum of a file; false when it cannot be opened or read.
bool ComputeFileCrc(MoxStr path, uint32_t& crc);
// The checksum of count bytes of an open stream from offset (a payload inside a package).
// bytesRead says how many arrived; false when fewer than count did (crc is then theirs).
bool ComputeStreamCrc(std::istream& in, uint64_t offset, uint64_t count, uint32_t& crc,
                      uint64_t* bytesRead = nullptr);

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
};

// A unique temporary name beside a payload (or package), one of its own per call: two
// updaters sharing a download folder may extract the same payload at once.
std::string PartialName(const std::string& path);

// A payload already written out of the package's bytes while they arrived.
struct StreamedPayload {
    std::string path;      // a temporary file in the download folder
    uint64_t offset = 0;   // where the payload's bytes stand in the package
    uint64_t length = 0;
    uint32_t crc = 0;      // their sampled checksum
    bool taken = false;    // set when the opening made the file its payload (it is then gone or placed)
};

// Reads the package at path into record, extracts its payload into the download folder and
// checks it; a package that fails is deleted and reported (a message box, or record failed).
// streamed, when given and its offset and length are those of the payload chunk, is taken as
// the extracted payload instead of a new extraction.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 StreamedPayload* streamed = nullptr);
// The same for a folder scan: when the package's id is taken by the time its payload comes
// (listed answers a record), the payload is skipped and nothing is extracted or deleted; the
// record then keeps the taken id and is not to be used.
void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 const RecordLookup& listed);
// Whether the package file matches the "sha256:" and "bytes:" of its catalog entry (true when
// the entry gives neither). Takes the digest the download computed when there is one, else
// reads the file. A package that does not match is deleted.
bool PackageMatchesDigest(TUDRecord& record);
// Tells the user (or the record, for a package found in the download folder) that the package
// failed its checks and is gone.
void ReportBrokenPackage(TUDRecord& record);
// Whether the payload file matches the record's checksum; a file that does not is deleted.
bool VerifyPayloadCrc(TUDRecord& record);
// Writes record and its payload file as a package at path.
void WritePackage(TUDRecord& record, const std::string& path);
// The same with the payload's checksum taken on the way (one pass over it): record.crc becomes it.
void WritePackageSummingPayload(TUDRecord& record, const std::string& path);
