// ZipExtractor: unpacks a zip archive below a destination folder, several entries at a time.
#pragma once

#include "MoxDepot/MoxStr.h"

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

    // The most threads one extraction uses (at least 1); 0 means one per processor, up to 8.
    static void SetThreadLimit(unsigned limit);

private:
    MoxStr destination;
    bool allWritten = false;
};
