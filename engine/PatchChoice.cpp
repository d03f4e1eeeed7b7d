// PatchChoice: swapping a record to its patch package and back.
#include "engine/PatchChoice.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "installer/HashCache.h"
#include "installer/PatchArchive.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"

// Swaps a record's package fields for those of its patch and holds the full package's until the
// patch is settled. Begin saves and replaces them, Fits checks the opened patch against the
// destination and leaves its index and folder in the members, and then either FallBack restores
// the fields or Done passes the new digests to the cache. The members hold a single swap, and
// Active compares the record's address, so the record must not move meanwhile.
bool PatchChoice::Begin(TUDRecord& record, const std::string& downloadFolder) {
    if (record.patchUrl.empty() || tried.count(record.id)) return false;
    MoxStr file = UrlFileName(MoxStr(record.patchUrl.str()));
    // The patch may not take the full package's file, nor the other way round.
    if (file.IsEmpty() || downloadFolder + file.Str() == record.packagePath.str()) return false;
    // Noted before the fetch, so after a FallBack the next Begin returns false and the full
    // package is fetched, unless tryAgain erased the id.
    tried.insert(record.id);
    cachePath = downloadFolder + "MoxUpdater-sha256.cache";
    active = true;
    current = &record;
    id = record.id;
    name = record.name;
    url = record.url;
    packagePath = record.packagePath;
    sha256 = record.sha256;
    bytes = record.bytes;
    description = record.description;
    record.url = record.patchUrl;
    record.packagePath = downloadFolder + file.Str();
    record.sha256 = record.patchSha256;
    record.bytes = record.patchBytes;
    LogEvent("update " + std::to_string(record.id) + ": fetching its patch " + record.url.str());
    return true;
}

bool PatchChoice::Fits(const TUDRecord& record) {
    std::string why;
    if (record.id != id || record.installType != INSTALL_PATCH) {
        why = "the package is no patch of this update";
    } else if (ReadPatchIndex(record.payloadPath, index, why)) {
        folder = EnsureTrailingSeparator(MoxStr(record.destination.str())).Str();
        HashCache cache(cachePath);
        bool fits = OldFilesMatch(index, folder, why, &cache);
        // Saved before the result is looked at, so a misfit keeps whatever the check added.
        cache.Save();
        if (fits) return true;
    }
    LogEvent("update " + std::to_string(id) + ": the patch does not fit, the full package follows: " + why);
    return false;
}

void PatchChoice::FallBack(TUDRecord& record, bool tryAgain) {
    active = false;
    if (tryAgain) tried.erase(id);
    index = PatchIndex();
    // The removals must come before the fields are restored: record.packagePath still names the
    // patch here, and would name the full package afterwards. The payload is spared when it is the
    // full package's own file.
    if (!record.payloadPath.empty() && record.payloadPath.str() != packagePath.str()) RemoveFile(record.payloadPath);
    RemoveFile(record.packagePath);
    record.id = id;
    record.name = name;
    record.url = url;
    record.packagePath = packagePath;
    record.sha256 = sha256;
    record.bytes = bytes;
    record.description = description;
    record.payloadPath = std::string();
    record.fileName = std::string();
    record.installType = 0;
    record.downloadedSha256 = std::string();
    record.downloadedBytes = 0;
    record.status = STATUS_AVAILABLE;
}

void PatchChoice::Done(const TUDRecord& record) {
    active = false;
    if (folder.empty() || record.status != STATUS_INSTALLED) return;
    HashCache cache(cachePath);
    // The digests and sizes come from the index that Fits read, not from hashing the installed
    // files here.
    for (const PatchFile& f : index.files) cache.Remember(folder + f.path, f.newSha256, f.newSize);
    cache.Save();
    index = PatchIndex();
}
