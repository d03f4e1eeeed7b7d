// PatchChoice: an update's patch package fetched in place of its full package, and the way
// back to the full package when the patch does not fit what is installed.
#pragma once

#include "installer/PatchArchive.h"
#include "model/RecordText.h"
#include "model/TUDRecord.h"

#include <cstdint>
#include <set>
#include <string>

class PatchChoice {
public:
    // Turns record (about to be downloaded) into its patch package when the catalog offers one
    // that was not tried in this run: its address, file, digest and length, the full package's
    // kept. True when it did.
    bool Begin(TUDRecord& record, const std::string& downloadFolder);
    // Whether record is the patch in flight.
    bool Active(const TUDRecord& record) const { return active && &record == current; }
    // For the opened patch package: whether it is a patch of the update and every old file it
    // names is in the destination with its size and SHA-256 (the reason in the event log).
    // The old files' digests come from the download folder's cache of them where it still holds.
    bool Fits(const TUDRecord& record);
    // Back to the full package: the patch's files go, the record is available again. After a
    // cancel (tryAgain) the next download of the update tries its patch again.
    void FallBack(TUDRecord& record, bool tryAgain = false);
    // The patch is installed: the record stays as it is, and the cache learns the new files'
    // digests, so that the next patch need not read them.
    void Done(const TUDRecord& record);

private:
    bool active = false;
    const TUDRecord* current = nullptr;
    std::set<int32_t> tried;
    std::string cachePath;
    std::string folder;   // the destination, once the package is open
    PatchIndex index;
    int32_t id = -1;
    std::string name;
    RecordText url, packagePath, sha256, description;
    int64_t bytes = -1;
};
