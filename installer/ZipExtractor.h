// ZipExtractor: unpacks a zip archive below a destination folder, several entries at a time.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <cstdint>
#include <string>

class StagedInstall;

class ZipExtractor {
public:
    // True when the archive (or the path with ".zip" appended) could be opened; what happened
    // to single entries is told by AllWritten and by the lines printed on standard output.
    // With staging, every file goes to the name staging gives for it and folders are made
    // through it, so nothing in the destination changes until the caller puts them in place.
    bool Extract(MoxStr archivePath, MoxStr destinationFolder, StagedInstall* staging = nullptr);
    // True after an Extract that opened the archive, wrote every entry and ended without error.
    bool AllWritten() const { return allWritten; }

    // What keeps every install of the archive from unpacking it, found by the install's own
    // checks: an entry without a name, an entry's compression method or its encryption ("NAME is
    // compressed with method 14 (LZMA)", "NAME is encrypted"), a link leading out of the
    // destination, and every entry's data decoded against its CRC and declared size ("NAME:
    // error -105 with zipfile in unzCloseCurrentFile"). Empty when every entry extracts or the
    // archive cannot be read at all. With start and length the archive is those bytes of the
    // file (a package's payload).
    static std::string Refusal(const std::string& archivePath, uint64_t start = 0, uint64_t length = UINT64_MAX);
    // Whether the file is a zip archive Extract opens (one without entries included).
    static bool IsArchive(const std::string& archivePath, uint64_t start = 0, uint64_t length = UINT64_MAX);

    // The most threads one extraction uses (at least 1); 0 means one per processor, up to 8.
    static void SetThreadLimit(unsigned limit);

private:
    MoxStr destination;
    bool allWritten = false;
};
