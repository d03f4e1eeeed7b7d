// PatchArchive: the payload of a patch package (install type 5), what changed between two
// trees of files. docs/PATCH.md describes the layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HashCache;
class StagedInstall;

// A new file is made in segments of this many bytes (the last one shorter), each one zstd
// frame with at most kPatchReferenceMost bytes of the old file as its reference: applying
// one holds a reference view, one frame and one segment, whatever the file's size.
const uint32_t kPatchSegment = 32u << 20;
const uint32_t kPatchReferenceMost = 64u << 20;
// The largest window a frame may need: reference and segment together.
const int kPatchWindowLog = 27;
const uint32_t kPatchFilesMost = 1u << 20;
const uint32_t kPatchIndexMost = 16u << 20;
const uint32_t kPatchPathMost = 1024;
const char kPatchMagic[8] = {'M', 'O', 'X', 'P', 'A', 'T', 'C', 'H'};
const uint32_t kPatchVersion = 1;
const uint64_t kPatchHeaderBytes = 24;
// How a patched file's segments are made. By prefix: each frame is the new bytes with the
// reference as zstd's prefix (every archive of version 1 before differences). By difference:
// each frame is either such a frame (its content is the segment's length) or a standalone frame
// of a difference against the reference (longer than the segment by its controls).
const uint8_t kPatchByPrefix = 0;
const uint8_t kPatchByDifference = 1;
// A difference's control: seek in the reference (signed), bytes added to the reference, bytes
// copied as they are; 4 bytes each. At most this many controls per segment.
const uint32_t kPatchControlBytes = 12;
const uint32_t kPatchControlsMost = 2u << 20;

struct PatchSegment {
    uint64_t referenceOffset = 0;   // in the old file
    uint32_t referenceLength = 0;   // 0: the frame stands alone
    uint32_t frameLength = 0;
    uint64_t frameOffset = 0;   // in the archive (not stored: frames follow each other)
};

struct PatchFile {
    std::string path;   // below the destination, '/' between parts
    bool whole = false;   // a new file, carried whole; otherwise a patch of the old file
    uint8_t method = kPatchByPrefix;   // patches only
    uint64_t oldSize = 0;
    std::string oldSha256;   // hex, patches only
    uint64_t newSize = 0;
    std::string newSha256;   // hex
    std::vector<PatchSegment> segments;
};

struct PatchIndex {
    std::vector<PatchFile> files;
    uint64_t start = 0;   // where the archive begins in its file (a package's payload chunk)
    uint64_t archiveBytes = 0;
    uint64_t fileBytes = 0;
};

// Whether the file begins as a patch archive does (its magic), whatever follows.
bool IsPatchArchive(const std::string& path);
// Reads and checks an archive's index: every count, length and offset within its bounds and the
// file's length, every path one that stays below a destination, no two paths reaching one file.
// False with the problem otherwise; nothing of a refused archive is used.
// start and length place the archive inside a bigger file; by default it is the whole file.
bool ReadPatchIndex(const std::string& archivePath, PatchIndex& index, std::string& problem, uint64_t start = 0,
                    uint64_t length = UINT64_MAX);
// Whether every old file a patch names is in folder (ending in a separator) with its size and
// SHA-256; problem names the first that is not. With a cache, a file whose size and time it
// knows is not read again.
bool OldFilesMatch(const PatchIndex& index, const std::string& folder, std::string& problem,
                   HashCache* cache = nullptr);
// Writes each new file to the name staging gives for it below folder and checks its size and
// SHA-256; the caller puts them in place. False with the problem at the first failure.
bool ApplyPatchArchive(const std::string& archivePath, const PatchIndex& index, const std::string& folder,
                       StagedInstall& staging, std::string& problem);

// The segment count of a new file of size bytes.
uint64_t PatchSegmentCount(uint64_t size);
// Where the reference for the segment at newOffset lies in the old file, for a patch between
// sizes oldSize and newSize: around the same place, scaled, with room either side for moved data.
void PatchReferenceFor(uint64_t newOffset, uint64_t oldSize, uint64_t newSize, uint64_t& offset, uint32_t& length);

// Writing (installer/PatchWriter.cpp): updtool patch and the tests write archives with it.

// One file a patch carries and where its bytes are.
struct PatchPlanned {
    PatchFile file;
    std::string oldPath;   // empty for a new file, carried whole
    std::string newPath;
    bool tryDifference = false;   // structured bytes, where a difference may beat zstd's matches
};
// Plans the file at newPath, relative below the destination, as a patch of the file at oldPath
// (empty: carried whole): sizes, digests and each segment's reference. False with the problem
// when a file cannot be read or the path is longer than a patch carries.
bool PlanPatchFile(const std::string& relative, const std::string& oldPath, const std::string& newPath,
                   PatchPlanned& planned, std::string& problem);
// Pairs the files of newRoot with those of oldRoot by relative path (or two files): the same
// bytes are left out, a changed file becomes a patch, a file only in newRoot is carried whole.
bool PlanPatch(const std::string& oldRoot, const std::string& newRoot, std::vector<PatchPlanned>& plan,
               std::string& problem);

struct PatchWriting {
    int level = 3;   // zstd's level for frames by prefix; long matching finds what moved
    int differenceLevel = 19;   // zstd's level for a difference's controls and bytes
    // Best: per segment the smaller of a frame by prefix and, for structured files, a
    // difference. Prefix: no differences, for updaters that predate them. Difference: a
    // difference wherever one can be made (tests and seeds).
    enum By { kBest, kPrefix, kDifference } by = kBest;
    // For tests of the reader: spoils a file's index fields once its frames are made, and the
    // file count the header states (when not 0).
    std::function<void(PatchFile&)> tweak;
    uint32_t fileCount = 0;
};
// Writes the archive of plan to path, its frames made on a few threads by way of path + ".frames"
// (gone afterwards); fills each segment's frameLength. False with the problem.
bool WritePatchArchive(std::vector<PatchPlanned>& plan, const std::string& path, std::string& problem,
                       const PatchWriting& how = PatchWriting());
