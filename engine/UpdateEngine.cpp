// UpdateEngine: configuration, the refresh and download conversation, selection and installs.
#include "engine/UpdateEngine.h"

#include "MoxDepot/Utilities.h"
#include "catalog/Catalog.h"
#include "catalog/InstalledStore.h"
#include "installer/Install.h"
#include "installer/Journal.h"
#include "installer/Package.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/UpdaterLock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

std::string TrailingSeparator(const std::string& path) {
    return EnsureTrailingSeparator(MoxStr(path)).Str();
}

std::string CountText(int count, const char* none, const char* one, const char* many) {
    if (count == 0) return none;
    if (count == 1) return one;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, many, count);
    return buffer;
}

// The byte counts of a progress report, in the unit chosen by the total.
std::string ByteCountText(uint32_t done, uint32_t total) {
    float doneValue = static_cast<float>(done);
    float totalValue = static_cast<float>(total);
    const char* unit = "bytes";
    if (total > 1000000) {
        doneValue /= 1000000.0f;
        totalValue /= 1000000.0f;
        unit = "MB";
    } else if (total > 1000) {
        doneValue /= 1000.0f;
        totalValue /= 1000.0f;
        unit = "Kb";
    }
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "(%4.2f %s of %4.2f %s)", doneValue, unit, totalValue, unit);
    return buffer;
}

bool Contains(const std::vector<const TUDRecord*>& chain, const TUDRecord* record) {
    return std::find(chain.begin(), chain.end(), record) != chain.end();
}

int IndexIn(const TUDRecordArray& array, const TUDRecord* record) {
    for (int i = 0; i < array.GetSize(); ++i)
        if (array[i] == record) return i;
    return -1;
}

// A record met again while its own requirements are being followed lies on a cycle: refused.
bool SelectChain(UpdateEngine& engine, TUDRecord* record, bool explicitly,
                 std::vector<const TUDRecord*>& chain) {
    if (record->status == STATUS_FAILED) return false;
    if (record->status == STATUS_INSTALLED) return !explicitly;
    if (engine.IsSelected(record)) return true;
    if (Contains(chain, record)) return false;
    chain.push_back(record);
    // A copy: requirements are read while records may be selected further down.
    const std::vector<int32_t> required = record->requires;
    for (int32_t id : required) {
        TUDRecord* needed = engine.FindRecord(id);
        if (!needed || !SelectChain(engine, needed, false, chain)) {
            chain.pop_back();
            return false;
        }
    }
    chain.pop_back();
    engine.selection.Add(record);
    return true;
}

void DeselectChain(UpdateEngine& engine, TUDRecord* record, std::vector<const TUDRecord*>& chain) {
    int index = IndexIn(engine.selection, record);
    if (index < 0) return;
    if (index == 0 && engine.state == ENGINE_FETCHING_UPDATE) return;
    if (Contains(chain, record)) return;
    if (record->status != STATUS_INSTALLED) {
        chain.push_back(record);
        for (int i = 0; i < engine.records.GetSize(); ++i) {
            TUDRecord* dependant = engine.records[i];
            const std::vector<int32_t>& required = dependant->requires;
            if (std::find(required.begin(), required.end(), record->id) != required.end())
                DeselectChain(engine, dependant, chain);
        }
        chain.pop_back();
    }
    // Looked up again: the calls above removed only other records, but never rely on where.
    index = IndexIn(engine.selection, record);
    if (index >= 0) engine.selection.RemoveAt(index);
}

}  // namespace

UpdateEngine::UpdateEngine(IUpdaterView* view) : view(view), downloader(this) {}

// Records go first; the downloader is destroyed after this body and reports its cancellation
// into OnFinished, which must then do nothing.
UpdateEngine::~UpdateEngine() {
    destroying = true;
    selection.RemoveAll();
    for (int i = 0; i < records.GetSize(); ++i) delete records[i];
    records.RemoveAll();
}

void UpdateEngine::Configure(const UDINFO_DLLSAFE& info) {
    programName = Text(info.programName);
    downloadFolder = Text(info.downloadFolder);
    installFolder = Text(info.installFolder);
    registryKey = Text(info.registryKey);
    catalogUrl = Text(info.catalogUrl);

    installFolder = TrailingSeparator(installFolder);
    downloadFolder = TrailingSeparator(downloadFolder);
    registryKey = TrailingSeparator(registryKey);
    if (registryKey.empty() || !IsPathSeparator(registryKey[0])) registryKey.insert(0, "/");

    // Only the last level; an existing folder or a missing parent is not an error here.
    if (!downloadFolder.empty()) MakeDirectory(downloadFolder);
    RecoverInterrupted();
}

void UpdateEngine::RecoverInterrupted() {
    UpdaterLock lock;
    // An updater at work owns its journal; whoever runs after it tidies up if it dies.
    if (!lock.TryAcquire(registryKey)) return;
    TidyInstalledStore(registryKey);
    RecoverJournal(JournalPath(downloadFolder, registryKey),
                   [this](int32_t id) { return CountInstalledEntries(registryKey, id); });
}

void UpdateEngine::Refresh() {
    if (state != ENGINE_IDLE) return;
    std::string copyPath = downloadFolder + FileNamePart(MoxStr(catalogUrl)).Str();
    // A refused start reports nothing, so the engine stays idle and can try again.
    if (downloader.Start(catalogUrl, copyPath)) state = ENGINE_FETCHING_CATALOG;
}

void UpdateEngine::Rebuild(const std::string& catalogPath) {
    // The selection refers to the records about to go.
    selection.RemoveAll();
    for (int i = 0; i < records.GetSize(); ++i) delete records[i];
    records.RemoveAll();
    LoadInstalled();
    ScanLocalPackages();
    LoadCatalog(catalogPath);
}

void UpdateEngine::ScanLocalPackages() {
    std::string folder = TrailingSeparator(downloadFolder);
    for (const FileMatch& match : FindFiles(folder + "*.upd")) {
        if (match.isDirectory) continue;
        TUDRecord* record = new TUDRecord(STATUS_DOWNLOADED);
        OpenPackage(*record, folder + match.name, Folders());
        if (record->status == STATUS_DOWNLOADED && record->id >= 0 && !FindRecord(record->id))
            records.Add(record);
        else
            delete record;
    }
}

void UpdateEngine::LoadCatalog(const std::string& path) {
    ReadCatalog(path, downloadFolder, Lookup(), Sink());
}

// A store that cannot be read is said once per run; what can be listed still is.
void UpdateEngine::LoadInstalled() {
    if (ReadInstalledStore(registryKey, Lookup(), Sink())) return;
    storeUnreadable = true;
    if (storeReported) return;
    storeReported = true;
    ShowMessageBox(STORE_UNREADABLE_TEXT, "Error", MB_BUTTONS_OK, MB_ICON_NONE);
}

// Touches nothing but the store: the self-install calls it just before the process ends.
bool UpdateEngine::SaveInstalled(const TUDRecord* record) {
    return record && AppendInstalledEntry(registryKey, record->id, record->name);
}

PackageFolders UpdateEngine::Folders() const {
    return PackageFolders{downloadFolder, installFolder};
}

RecordLookup UpdateEngine::Lookup() const {
    return [this](int id) { return FindRecord(id); };
}

RecordSink UpdateEngine::Sink() {
    return [this](TUDRecord* record) { records.Add(record); };
}

TUDRecord* UpdateEngine::FindRecord(int id) const {
    for (int i = 0; i < records.GetSize(); ++i)
        if (records[i]->id == id) return records[i];
    return nullptr;
}

int UpdateEngine::CountOutstanding() const {
    int count = 0;
    for (int i = 0; i < records.GetSize(); ++i) {
        int status = records[i]->status;
        if (status == STATUS_DOWNLOADED || status == STATUS_AVAILABLE) ++count;
    }
    return count;
}

void UpdateEngine::OnConnecting(std::string url, std::string localPath) {
    if (destroying) return;
    if (view) view->ReportBusy("Connecting to server..", nullptr, true);
}

void UpdateEngine::OnProgress(DownloadProgress progress) {
    if (destroying || !view) return;
    float fraction = 0.0f;
    std::string counts;
    if (progress.bytesTotal != 0) {
        fraction = static_cast<float>(progress.bytesDone) / static_cast<float>(progress.bytesTotal);
        counts = ByteCountText(progress.bytesDone, progress.bytesTotal);
    }
    if (state == ENGINE_FETCHING_CATALOG) {
        view->ReportProgress("Checking for updates..", nullptr, fraction);
    } else if (state == ENGINE_FETCHING_UPDATE && selection.GetSize() > 0) {
        TUDRecord* first = selection[0];
        view->ReportProgress("Downloading update: " + first->name + " " + counts, first, fraction);
    }
}

void UpdateEngine::OnFinished(DownloadResult result) {
    if (destroying) return;
    if (result.code != DOWNLOAD_OK) {
        if (state == ENGINE_FETCHING_CATALOG) Rebuild(std::string());
        state = ENGINE_IDLE;
        if (view) view->ReportFinished(result.message);
        return;
    }
    if (state == ENGINE_FETCHING_CATALOG) {
        Rebuild(result.localPath);
        state = ENGINE_IDLE;
        std::string text = CountText(CountOutstanding(), "There are no new updates available!",
                                     "There's 1 new update available!",
                                     "There are %i new updates available!");
        if (view) view->ReportFinished(text);
    } else if (state == ENGINE_FETCHING_UPDATE) {
        if (selection.GetSize() == 0) return;
        TUDRecord* first = selection[0];
        if (result.localPath != first->packagePath) return;
        if (view) view->ReportFinished("Finished downloading " + first->name);
        InstallNext();
    }
}

bool UpdateEngine::Select(TUDRecord* record, bool explicitly) {
    if (!record) return false;
    std::vector<const TUDRecord*> chain;
    return SelectChain(*this, record, explicitly, chain);
}

void UpdateEngine::Deselect(TUDRecord* record) {
    if (!record) return;
    std::vector<const TUDRecord*> chain;
    DeselectChain(*this, record, chain);
}

bool UpdateEngine::IsSelected(const TUDRecord* record) const {
    return IndexIn(selection, record) >= 0;
}

void UpdateEngine::InstallSelected() {
    if (state != ENGINE_IDLE) return;
    if (selection.GetSize() == 0) {
        std::string text = CountText(CountOutstanding(), "You have installed all available updates for now!",
                                     "There's still 1 new update available!",
                                     "There are still %i new updates available!");
        if (view) view->ReportFinished(text);
        return;
    }
    TUDRecord* first = selection[0];
    if (first->status == STATUS_AVAILABLE) {
        if (downloader.Start(first->url, first->packagePath)) state = ENGINE_FETCHING_UPDATE;
    } else {
        InstallNext();
    }
}

void UpdateEngine::InstallNext() {
    if (selection.GetSize() == 0) return;
    state = ENGINE_IDLE;
    TUDRecord* first = selection[0];
    if (view) view->ReportBusy("Installing update: " + first->name, first, false);
    // The install and its entry in the store happen under the key's lock, against a store read
    // under it: an update another updater has installed meanwhile is not installed again.
    UpdaterLock lock;
    int recorded = LockAndCount(lock, first);
    if (recorded < 0) {
        if (view)
            view->ReportFailed(recorded == -1 ? STORE_UNREADABLE_TEXT
                                              : "Another updater is still at work. Try again once it is done.");
        return;
    }
    if (recorded > 0) {
        first->SetInstalled(true);
    } else {
        StagedInstall staging(JournalPath(downloadFolder, registryKey), first->id, 0);
        InstallContext context{Folders(), [this](const TUDRecord& record) { SaveInstalled(&record); }, &staging};
        Install(*first, context);
        if (first->status == STATUS_INSTALLED && SaveInstalled(first)) {
            staging.Commit();
        } else if (first->status == STATUS_INSTALLED) {
            staging.RollBack();   // not recorded: not installed
            first->status = STATUS_DOWNLOADED;
        }
    }
    lock.Release();
    if (first->status == STATUS_INSTALLED) {
        if (view) view->ReportFinished("Successfully installed update: " + first->name);
        Deselect(first);
        InstallSelected();
    } else {
        if (view) view->ReportFailed("There was a problem installing update: " + first->name);
    }
}

// The number of store entries of the record's update, read under the lock; -1 when the store
// cannot be read, -2 when the lock did not come within lockWaitMs.
int UpdateEngine::LockAndCount(UpdaterLock& lock, TUDRecord* record) {
    if (storeUnreadable) return -1;
    if (!lock.TryAcquire(registryKey)) {
        if (view) view->ReportBusy("Waiting for another updater to finish..", record, false);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
        while (!lock.TryAcquire(registryKey)) {
            if (std::chrono::steady_clock::now() >= deadline) return -2;
            PumpMessages(50);
        }
        if (view) view->ReportBusy("Installing update: " + record->name, record, false);
    }
    int count = CountInstalledEntries(registryKey, record->id);
    if (count < 0) storeUnreadable = true;
    return count;
}
