// Opening zip archives for minizip, whose own search for the end record misses some valid ones.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

// Opens an archive as unzOpen does, but an end record after a comment of up to 65,535 bytes is
// found too (minizip looks only 65,535 bytes back from the end, the record's own 22 included).
// With start and length, the archive is those bytes of the file (a package's payload).
unzFile OpenZipArchive(const std::string& path, uint64_t start = 0, uint64_t length = UINT64_MAX);
// True when the file is a zip archive without entries: minizip opens none whose end record
// starts the file.
bool IsEmptyZipArchive(const std::string& path, uint64_t start = 0, uint64_t length = UINT64_MAX);

// Where an archive's central directory ends, in the offsets minizip's entry positions use
// (unz64_file_pos), and how many entries its end record (or Zip64 end record) counts.
struct ZipDirectory {
    uint64_t end = 0;
    uint64_t bytes = 0;   // the directory's recorded size
    uint64_t counted = 0;
};
// False when no end record is found or its Zip64 record cannot be read.
bool ReadZipDirectory(const std::string& path, uint64_t start, uint64_t length, ZipDirectory& directory);
