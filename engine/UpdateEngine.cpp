// UpdateEngine: configuration, the refresh and download conversation, selection and installs.
#include "engine/UpdateEngine.h"

#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogSerials.h"
#include "catalog/InstalledStore.h"
#include "crypto/SignedCatalog.h"
#include "download/PartialDownload.h"
#include "engine/OffThread.h"
#include "engine/Rollout.h"
#include "installer/HashCache.h"
#include "installer/Install.h"
#include "installer/Journal.h"
#include "installer/Package.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/RegistryStore.h"
#include "platform/TransferHeaders.h"
#include "platform/UpdaterLock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

const char* const PUBLISHER_KEY_FILE = "publisher.pub";

namespace {

const char* const SIGNATURE_SUFFIX = ".minisig";
const char* const UNSIGNED_ENTRY = "This update is not signed by the publisher.";
const char* const SIGNATURE_NOT_STARTED = "its signature download did not start";   // for the log only

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

bool IsNetworkAddress(const std::string& url) {
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

DownloadOptions CatalogDownload(uint64_t maxBytes, const std::string& sealKey) {
    DownloadOptions options;
    options.sealKey = sealKey;
    options.maxBytes = maxBytes;
    options.compressed = true;
    // An unchanged list (or signature) costs a 304: the copy on hand is read and checked anew.
    options.revalidate = true;
    return options;
}

std::string TrailingSeparator(const std::string& path) { return EnsureTrailingSeparator(MoxStr(path)).Str(); }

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

// Carries the package's bytes from the download's worker to the follower that reads them.
class FollowerLink : public IDownloadFollower {
public:
    explicit FollowerLink(std::shared_ptr<PackageFollower> follower) : follower(std::move(follower)) {}
    void Bytes(const void* data, size_t size) override { follower->Bytes(data, size); }
    void End(bool transferred) override { follower->End(transferred); }

private:
    std::shared_ptr<PackageFollower> follower;
};

// Both walks below keep their own stack instead of recursing: a chain of requirements may be
// as long as the list (100,000 records), far deeper than a thread's stack allows. They visit
// records in the order the recursive rules do, and so give the same results.

struct SelectFrame {
    TUDRecord* record;
    const std::vector<int32_t>* required;   // ticking changes no record's requirements
    size_t next = 0;
};

// A record met again while its own requirements are being followed lies on a cycle: refused.
// A requirement that fails fails everything above it; what was selected on the way stays.
bool SelectChain(UpdateEngine& engine, TUDRecord* root, bool explicitly) {
    std::vector<SelectFrame> stack;
    std::unordered_set<const TUDRecord*> chain;
    // 1: done, true; 0: done, false; -1: its requirements are to be followed first.
    auto enter = [&](TUDRecord* record, bool explicitly) {
        if (record->status == STATUS_FAILED) return 0;
        if (record->status == STATUS_INSTALLED) return explicitly ? 0 : 1;
        if (engine.IsSelected(record)) return 1;
        if (chain.count(record)) return 0;
        chain.insert(record);
        stack.push_back(SelectFrame{record, &record->requires});
        return -1;
    };
    int result = enter(root, explicitly);
    if (result >= 0) return result == 1;
    while (!stack.empty()) {
        SelectFrame& frame = stack.back();
        if (frame.next < frame.required->size()) {
            TUDRecord* needed = engine.FindRecord((*frame.required)[frame.next++]);
            if (!needed) return false;
            result = enter(needed, false);
            if (result == 0) return false;
            continue;
        }
        TUDRecord* record = frame.record;
        stack.pop_back();
        chain.erase(record);
        engine.selection.Add(record);
    }
    return true;
}

struct DeselectFrame {
    TUDRecord* record;
    const std::vector<TUDRecord*>* dependants;
    size_t next = 0;
};

// What needs a record goes with it, depth first in list order; the record goes after them.
// Removals are collected and made in one pass at the end: until then a record counts as
// selected while it has more entries than removals.
void DeselectChain(UpdateEngine& engine, TUDRecord* root) {
    std::unordered_map<const TUDRecord*, int> removed;
    std::unordered_set<const TUDRecord*> chain;
    std::unordered_map<int32_t, std::vector<TUDRecord*>> dependants;
    bool dependantsKnown = false;
    const std::vector<TUDRecord*> none;
    std::vector<DeselectFrame> stack;

    auto selected = [&](const TUDRecord* record) {
        auto gone = removed.find(record);
        return engine.selection.Count(record) > (gone == removed.end() ? 0 : gone->second);
    };
    auto enter = [&](TUDRecord* record) {
        if (!selected(record)) return;
        // The update being downloaded stays first: nothing before it is ever removed.
        if (engine.state == ENGINE_FETCHING_UPDATE && engine.selection[0] == record) return;
        if (chain.count(record)) return;
        if (record->status == STATUS_INSTALLED) {
            ++removed[record];
            return;
        }
        if (!dependantsKnown) {
            // Once per call: requirements do not change while records are unticked.
            for (int i = 0; i < engine.records.GetSize(); ++i) {
                TUDRecord* dependant = engine.records[i];
                for (int32_t id : dependant->requires) {
                    std::vector<TUDRecord*>& list = dependants[id];
                    if (list.empty() || list.back() != dependant) list.push_back(dependant);
                }
            }
            dependantsKnown = true;
        }
        auto found = dependants.find(record->id);
        chain.insert(record);
        stack.push_back(DeselectFrame{record, found == dependants.end() ? &none : &found->second});
    };
    enter(root);
    while (!stack.empty()) {
        DeselectFrame& frame = stack.back();
        if (frame.next < frame.dependants->size()) {
            enter((*frame.dependants)[frame.next++]);
            continue;
        }
        TUDRecord* record = frame.record;
        stack.pop_back();
        chain.erase(record);
        if (selected(record)) ++removed[record];
    }
    engine.selection.RemoveFirst(removed);
}

}   // namespace

UpdateEngine::UpdateEngine(IUpdaterView* view) : view(view), downloader(this) {}

// Records go first; the downloader is destroyed after this body and reports its cancellation
// into OnFinished, which must then do nothing.
UpdateEngine::~UpdateEngine() {
    destroying = true;
    DropFollower();
    DropPlan();
    selection.RemoveAll();
    for (int i = 0; i < records.GetSize(); ++i) delete records[i];
    records.RemoveAll();
}

void UpdateEngine::Configure(const UDINFO_DLLSAFE& info) {
    programName = Text(info.programName);
    SetTransferProgramName(programName);
    downloadFolder = Text(info.downloadFolder);
    installFolder = Text(info.installFolder);
    registryKey = Text(info.registryKey);
    catalogUrl = Text(info.catalogUrl);

    installFolder = TrailingSeparator(installFolder);
    downloadFolder = TrailingSeparator(downloadFolder);
    registryKey = TrailingSeparator(registryKey);
    if (registryKey.empty() || !IsPathSeparator(registryKey[0])) registryKey.insert(0, "/");

    // No install folder names no key: the current folder is nobody's choice.
    publicKeyPath = installFolder.empty() ? std::string() : installFolder + PUBLISHER_KEY_FILE;
    signatureRequired = !publicKeyPath.empty() && FileExists(MoxStr(publicKeyPath));
    channel = PlayerChannel(registryKey);

    // Only the last level; an existing folder or a missing parent is not an error here.
    if (!downloadFolder.empty()) MakeDirectory(downloadFolder);
    CarryOverStore();
    if (recoverOnConfigure) RecoverInterrupted();
}

void UpdateEngine::CarryOverStore() {
    UpdaterLock lock;
    // An updater at work carried it over as it started.
    if (!lock.TryAcquire(registryKey)) return;
    CarryOverInstalledStore(registryKey);
    CarryOverCatalogSerials(registryKey);
    CarryOverJournalKey(registryKey);
}

void UpdateEngine::RecoverInterrupted() {
    UpdaterLock lock;
    // An updater at work owns its journal; whoever runs after it tidies up if it dies.
    if (!lock.TryAcquire(registryKey)) return;
    TidyInstalledStore(registryKey);
    TidyPayloads();
    const std::string journal = JournalPath(registryKey, installFolder);
    RemoveLeftovers(journal);
    // Older updaters kept it in the download folder, where anyone who may write there could have
    // written it: no code binds it to this updater, so it is never acted on.
    const std::string older = JournalPathIn(downloadFolder, registryKey);
    if (older != journal && PathExists(older))
        LogEvent("journal " + older + " in the download folder cannot be told from a planted one: left alone");
    std::string key;
    JournalKey(registryKey, key, false);   // none yet: no journal of this updater can be there
    RecoverJournal(journal, key, [this](int32_t id) { return CountInstalledEntries(registryKey, id); });
}

void UpdateEngine::Refresh() {
    if (state != ENGINE_IDLE || installing) return;
    // An update may have brought the key, or a front end may have named another file.
    signatureRequired = !publicKeyPath.empty() && FileExists(MoxStr(publicKeyPath));
    catalogRefused = false;
    std::string copyPath = downloadFolder + UrlFileName(MoxStr(catalogUrl)).Str();
    LogEvent("refresh: catalog " + catalogUrl + " to " + copyPath);
    // A refused start reports nothing, so the engine stays idle and can try again.
    if (downloader.Start(catalogUrl, copyPath, CatalogDownload(kCatalogByteLimit, ValidatorKey())))
        state = ENGINE_FETCHING_CATALOG;
    else
        LogEvent("refresh: the catalog download did not start");
}

void UpdateEngine::Rebuild(const std::string& catalogPath) {
    // The selection and the plan refer to the records about to go.
    DropPlan();
    selection.RemoveAll();
    for (int i = 0; i < records.GetSize(); ++i) delete records[i];
    records.RemoveAll();
    LoadInstalled();
    ScanLocalPackages(catalogPath);
    LoadCatalog(catalogPath);
    LogEvent("list rebuilt" + (catalogPath.empty() ? std::string(" without a catalog") : " from " + catalogPath) +
             ": " + std::to_string(records.GetSize()) + " updates");
}

void UpdateEngine::ScanLocalPackages(const std::string& catalogPath) {
    std::string folder = TrailingSeparator(downloadFolder);
    std::vector<FileMatch> matches = FindFiles(folder + "*.upd");
    if (matches.empty()) return;   // no package to check: the catalog need not be read twice
    // Under the key the download folder proves nothing: only what the list signed in this run
    // names, byte for byte, is offered from it.
    if (signatureRequired && catalogPath.empty()) {
        LogEvent("scan: no signed update list in this run: the packages of " + folder + " are left alone");
        return;
    }
    // The catalog's entries, only for their package paths and digests: the first entry that
    // gives a package's digest or length judges it.
    std::vector<std::unique_ptr<TUDRecord>> entries;
    std::unordered_map<std::string, const TUDRecord*> judgeByPackage;
    ReadCatalog(
            catalogPath, downloadFolder, [](int) { return nullptr; },
            [&](TUDRecord* entry) {
                entries.emplace_back(entry);
                // an unusable entry's digest judges nothing
                if (entry->status != STATUS_FAILED && (!entry->sha256.empty() || entry->bytes >= 0))
                    judgeByPackage.emplace(entry->packagePath, entry);
            });
    for (const FileMatch& match : matches) {
        if (match.isDirectory) continue;
        const std::string path = folder + match.name;
        auto judged = judgeByPackage.find(path);
        const TUDRecord* entry = judged == judgeByPackage.end() ? nullptr : judged->second;
        if (signatureRequired && (!entry || entry->sha256.empty())) {
            LogEvent("scan: " + path + " is not named by the signed update list: left alone");
            continue;
        }
        std::unique_ptr<TUDRecord> record(new TUDRecord(STATUS_DOWNLOADED));
        if (entry) {
            record->sha256 = entry->sha256;
            record->bytes = entry->bytes;
        }
        OpenPackage(*record, path, Folders(), Lookup());   // one that fails its entry is deleted
        if (record->status != STATUS_DOWNLOADED || record->id < 0 || FindRecord(record->id)) continue;
        if (signatureRequired && record->id != entry->id) {
            LogEvent("scan: " + path + " holds update " + std::to_string(record->id) + ", not the signed entry's " +
                     std::to_string(entry->id) + ": left alone");
            continue;
        }
        records.Add(record.release());
    }
}

void UpdateEngine::LoadCatalog(const std::string& path) {
    RecordSink add = Sink();
    size_t notOffered = 0;
    ReadCatalog(path, downloadFolder, Lookup(), [&](TUDRecord* record) {
        // An entry for another channel, or not yet rolled out to this player, is not listed.
        if (record->rollout != -1 && rolloutSlot < 0) rolloutSlot = RolloutSlot(registryKey);
        if (!OfferedTo(*record, rolloutSlot, channel)) {
            ++notOffered;
            delete record;
            return;
        }
        // Only a digest ties a package to the signed catalog.
        if (signatureRequired && record->sha256.empty() && record->status != STATUS_FAILED)
            record->SetFailed(UNSIGNED_ENTRY);
        add(record);
    });
    if (notOffered > 0)
        LogEvent("catalog " + path + ": " + std::to_string(notOffered) + " updates not offered to this player (" +
                 (channel.empty() ? std::string("no channel") : "channel " + channel) + ", rollout slot " +
                 std::to_string(rolloutSlot) + ")");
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
// The engine gives up on an install it cannot record: the cause goes to the log here.
bool UpdateEngine::SaveInstalled(const TUDRecord* record) {
    if (!record) return false;
    SysResult saved = AppendInstalledEntry(registryKey, record->id, record->name);
    if (!saved) LogEvent("update " + std::to_string(record->id) + " not recorded: " + saved.Text());
    return static_cast<bool>(saved);
}

PackageFolders UpdateEngine::Folders() const {
    return PackageFolders{downloadFolder, installFolder, !signatureRequired, PayloadFolder()};
}

RecordLookup UpdateEngine::Lookup() const {
    return [this](int id) { return FindRecord(id); };
}

RecordSink UpdateEngine::Sink() {
    return [this](TUDRecord* record) { records.Add(record); };
}

TUDRecord* UpdateEngine::FindRecord(int id) const { return records.FindId(id); }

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
    uint32_t total = progress.bytesTotal;
    // A transfer that announces no length (chunked, or not yet) is counted against the length
    // the list gives the source being fetched: the patch's when the patch is.
    const PlanSource* source = state == ENGINE_FETCHING_UPDATE ? CurrentSource() : nullptr;
    if (total == 0 && source && source->bytes > 0 && source->bytes <= UINT32_MAX)
        total = static_cast<uint32_t>(source->bytes);
    if (total != 0) {
        fraction = static_cast<float>(progress.bytesDone) / static_cast<float>(total);
        counts = ByteCountText(progress.bytesDone, total);
    }
    if (state == ENGINE_FETCHING_CATALOG || state == ENGINE_FETCHING_SIGNATURE) {
        view->ReportProgress("Checking for updates..", nullptr, fraction);
    } else if (state == ENGINE_FETCHING_UPDATE && selection.GetSize() > 0) {
        TUDRecord* first = selection[0];
        view->ReportProgress("Downloading update: " + first->name + " " + counts, first, fraction);
    }
}

void UpdateEngine::OnFinished(DownloadResult result) {
    if (destroying) return;
    if (result.code != DOWNLOAD_OK) {
        // A patch that cannot be had is followed by the full package, with nothing shown; a
        // cancelled one is tried again by the next download of the update.
        if (state == ENGINE_FETCHING_UPDATE && selection.GetSize() > 0 && OnPatch(*selection[0])) {
            DropFollower();
            if (result.code != DOWNLOAD_CANCELLED) {
                LogEvent("update " + std::to_string(plan->id) + ": the patch could not be had: " + result.message);
                FallBackToFull();
                state = ENGINE_IDLE;
                if (StartNextInstall()) InstallNext();
                return;
            }
            patchesTried.erase(plan->id);
        }
        if (state == ENGINE_FETCHING_UPDATE) {
            if (plan && CurrentSource())
                lastReason = "update " + std::to_string(plan->id) + ": the download of " +
                             WithoutUserInfo(CurrentSource()->url) + " failed: " + result.message;
            DropPlan();
        }
        // A signature that cannot be had fails the check; a cancelled fetch stays a cancel.
        if (state == ENGINE_FETCHING_SIGNATURE && result.code != DOWNLOAD_CANCELLED) {
            const std::string cause = "its signature " + SignatureUrl(catalogUrl) + " could not be fetched";
            RefuseCatalog("The update list failed its signature check.", cause + " (" + result.message + ")");
            return;
        }
        if (state == ENGINE_FETCHING_CATALOG || state == ENGINE_FETCHING_SIGNATURE) Rebuild(std::string());
        DropFollower();
        state = ENGINE_IDLE;
        if (view) view->ReportFinished(result.message);
        return;
    }
    if (state == ENGINE_FETCHING_CATALOG) {
        if (signatureRequired) {
            catalogCopyPath = result.localPath;
            state = ENGINE_IDLE;
            // A list that carries its signature is checked on its own: no cache can pair it with
            // another list's signature. Signature lines that cannot stand refuse it: they are
            // never passed over for the separate file, which an older list may have.
            EmbeddedSignature embedded;
            std::string problem;
            switch (FindEmbeddedSignature(catalogCopyPath, embedded, problem)) {
            case EMBEDDED_FOUND: SignatureArrived(std::string(), &embedded); return;
            case EMBEDDED_REFUSED: RefuseCatalog("The update list failed its signature check.", problem); return;
            case EMBEDDED_NONE: break;
            }
            // A new list needs its new signature, whatever the server says of the old one.
            if (!result.notModified) RemoveCopyValidators(result.localPath + SIGNATURE_SUFFIX);
            if (downloader.Start(SignatureUrl(catalogUrl), result.localPath + SIGNATURE_SUFFIX,
                                 CatalogDownload(kSignatureByteLimit, ValidatorKey())))
                state = ENGINE_FETCHING_SIGNATURE;
            else
                RefuseCatalog("The update list failed its signature check.", SIGNATURE_NOT_STARTED);
            return;
        }
        CatalogArrived(result.localPath);
    } else if (state == ENGINE_FETCHING_SIGNATURE) {
        SignatureArrived(result.localPath);
    } else if (state == ENGINE_FETCHING_UPDATE) {
        if (selection.GetSize() == 0) return;
        TUDRecord* first = selection[0];
        const PlanSource* source = planned == first ? CurrentSource() : nullptr;
        if (!source || result.localPath != source->packagePath) {
            DropFollower();
            return;
        }
        arrived = ArrivedDigest{result.sha256, result.bytes};
        if (view) view->ReportFinished("Finished downloading " + first->name);
        InstallNext();
    }
}

void UpdateEngine::CatalogArrived(const std::string& catalogPath) {
    Rebuild(catalogPath);
    // Cut downloads of what the list no longer offers, full packages and patches alike, will never
    // resume. Its addresses are gathered only when there is a partial to judge.
    std::unordered_set<std::string> listed;
    bool gathered = false;
    TidyPartials(downloadFolder, [&](const std::string& url) {
        if (!gathered) {
            gathered = true;
            for (int i = 0; i < records.GetSize(); ++i) {
                listed.insert(PartialAddress(records[i]->url));
                if (!records[i]->patchUrl.empty()) listed.insert(PartialAddress(records[i]->patchUrl));
            }
        }
        return listed.count(PartialAddress(url)) > 0;
    });
    state = ENGINE_IDLE;
    std::string text = CountText(CountOutstanding(), "There are no new updates available!",
                                 "There's 1 new update available!", "There are %i new updates available!");
    if (view) view->ReportFinished(text);
}

void UpdateEngine::SignatureArrived(const std::string& signaturePath, const EmbeddedSignature* embedded) {
    std::string keyText, signatureText, reason, cause;
    PublicKey key;
    // A folder, an unreadable or a damaged key file at the key's name refuses the list: with the
    // name there, nothing unsigned is taken.
    if (!ReadWholeFile(publicKeyPath, keyText))
        cause = "the publisher's key " + publicKeyPath + " cannot be read";
    else if (!ParsePublicKey(keyText, key, reason))
        cause = "the publisher's key " + publicKeyPath + " is damaged: " + reason;
    else if (!embedded && ReadPlainFile(signaturePath, kSignatureByteLimit, signatureText) != PLAIN_READ_OK)
        cause = "its signature " + signaturePath + " cannot be read";
    if (!cause.empty()) {
        RefuseCatalog("The update list failed its signature check.", cause);
        return;
    }
    // Each catalog address has its own: a test channel's serial says nothing of the main one's.
    const uint32_t seen = SeenCatalogSerial(registryKey, catalogUrl);
    CatalogStamp stamp;
    const CatalogCheck check =
            embedded ? CheckEmbeddedCatalog(key, *embedded, seen, TodayUtc(), stamp, reason)
                     : CheckSignedCatalog(key, catalogCopyPath, signatureText, seen, TodayUtc(), stamp, reason);
    switch (check) {
    case CATALOG_SIGNED: break;
    case CATALOG_OLDER: RefuseCatalog("The update list is older than the one already seen.", reason); return;
    case CATALOG_EXPIRED: RefuseCatalog("The update list has expired.", reason); return;
    default:
        cause = embedded ? "its embedded signature (line " + std::to_string(embedded->line) + "): " + reason
                         : "its signature " + signaturePath + ": " + reason;
        RefuseCatalog("The update list failed its signature check.", cause);
        return;
    }
    KeepCatalogSerial(registryKey, catalogUrl, stamp.serial);
    CatalogArrived(catalogCopyPath);
}

// Nothing of the refused catalog is offered: the list holds what is installed and downloaded.
void UpdateEngine::RefuseCatalog(const std::string& text, const std::string& cause) {
    catalogRefused = true;
    lastReason = WithoutPasswords(cause);
    LogEvent("refresh: catalog " + catalogUrl + " refused: " + cause);
    // A refused copy is never taken on a 304 again: the next refresh fetches it whole.
    if (!catalogCopyPath.empty()) RemoveCopyValidators(catalogCopyPath);
    Rebuild(std::string());
    state = ENGINE_IDLE;
    if (view) view->ReportFinished(text);
}

bool UpdateEngine::Select(TUDRecord* record, bool explicitly) {
    if (!record) return false;
    return SelectChain(*this, record, explicitly);
}

void UpdateEngine::Deselect(TUDRecord* record) {
    if (!record) return;
    DeselectChain(*this, record);
}

bool UpdateEngine::IsSelected(const TUDRecord* record) const { return selection.Count(record) > 0; }

void UpdateEngine::InstallSelected() {
    if (StartNextInstall()) InstallNext();
}

// True when the first selected update is ready to install now; a download starts otherwise.
bool UpdateEngine::StartNextInstall() {
    if (state != ENGINE_IDLE || installing) return false;
    if (selection.GetSize() == 0) {
        std::string text =
                CountText(CountOutstanding(), "You have installed all available updates for now!",
                          "There's still 1 new update available!", "There are still %i new updates available!");
        if (view) view->ReportFinished(text);
        return false;
    }
    TUDRecord* first = selection[0];
    if (planned != first) {
        DropPlan();
        plan.reset(new InstallPlan(PlanFor(*first)));
        planned = first;
        sourceAt = 0;
    }
    if (first->status == STATUS_AVAILABLE) {
        lastReason.clear();
        const PlanSource& source = *CurrentSource();
        if (source.patch) {
            patchesTried.insert(plan->id);
            LogEvent("update " + std::to_string(plan->id) + ": fetching its patch " + source.url);
        }
        DownloadOptions options;
        options.digest = !source.sha256.empty() || source.bytes >= 0;
        if (source.bytes >= 0) options.maxBytes = static_cast<uint64_t>(source.bytes);
        // A list from the network may not point at files on this machine.
        options.allowLocal = !IsNetworkAddress(catalogUrl);
        options.resumable = true;
        DropFollower();
        arrived = ArrivedDigest();
        follower = std::make_shared<PackageFollower>(source.packagePath, CheckOfSource(*plan, source));
        options.follower = std::make_shared<FollowerLink>(follower);
        if (downloader.Start(source.url, source.packagePath, options)) {
            state = ENGINE_FETCHING_UPDATE;
        } else {
            DropFollower();
            LogEvent("update " + std::to_string(first->id) + ": the download of " + source.url + " did not start");
        }
        return false;
    }
    return true;
}

// What the follower wrote and nobody took goes, now or when its download's worker ends.
void UpdateEngine::DropFollower() {
    if (follower) follower->Discard();
    follower.reset();
}

// A loop rather than a call back through InstallSelected: updates already downloaded follow
// one another without the stack growing.
void UpdateEngine::InstallNext() {
    for (;;) {
        if (selection.GetSize() == 0) return;
        state = ENGINE_IDLE;
        TUDRecord* first = selection[0];
        if (view) view->ReportBusy("Installing update: " + first->name, first, false);
        int32_t idBefore = first->id;
        InstallResult result;
        {
            // Until the update is in place and recorded, the front end's loop may turn.
            struct Busy {
                bool& flag;
                explicit Busy(bool& f) : flag(f) { flag = true; }
                ~Busy() { flag = false; }
            } busy(installing);
            result = InstallAndRecord(*first);
        }
        if (result == INSTALL_NEXT_SOURCE) {
            // The full package instead, in the same run and with no box.
            FallBackToFull();
            if (!StartNextInstall()) return;
            continue;
        }
        DropPlan();
        if (!PayloadFolder().empty()) RemoveEmptyFolder(PayloadFolder());
        const char* refused = result == INSTALL_REFUSED_STORE ? STORE_UNREADABLE_TEXT
                              : result == INSTALL_REFUSED_LOCK
                                      ? "Another updater is still at work. Try again once it is done."
                                      : nullptr;
        // The package may name another id than the list did.
        if (first->id != idBefore) records.IdsChanged();
        LogEvent("update " + std::to_string(first->id) +
                 (!refused && first->status == STATUS_INSTALLED ? " installed" : " not installed") +
                 (refused                          ? std::string(": ") + refused
                  : first->status == STATUS_FAILED ? ": " + first->description
                                                   : std::string()));
        if (refused || first->status != STATUS_INSTALLED) {
            // The cause the install found, else what the player is told.
            if (refused) lastReason = refused;
            if (lastReason.empty())
                lastReason = "update " + std::to_string(first->id) + " not installed" +
                             (first->status == STATUS_FAILED ? ": " + first->description : std::string());
            if (view) view->ReportFailed(refused ? refused : "There was a problem installing update: " + first->name);
            return;
        }
        if (view) view->ReportFinished("Successfully installed update: " + first->name);
        Deselect(first);
        if (!StartNextInstall()) return;
    }
}

// Opens the package first (it may name another id than the list did), then installs and
// records under the key's lock, against a store read under it: an update that another updater
// installed meanwhile is not installed again.
InstallResult UpdateEngine::InstallAndRecord(TUDRecord& record) {
    lastReason.clear();
    // Another package of the same payload name may have been opened since the scan: this one's
    // own is then extracted again, by the install.
    if (record.status == STATUS_DOWNLOADED && !record.payloadPath.empty() &&
        !IsInstallsOwnPayload(record.payloadPath)) {
        uint32_t crc = 0;
        bool same = false;
        OffThread([&] { same = ComputeFileCrc(MoxStr(record.payloadPath), crc) && crc == record.crc; });
        if (!same) record.payloadPath.clear();
    }
    // The list's record takes what the package holds only once it is accepted; a patch is
    // installed from a copy, so that the full package can follow from the record as listed.
    const PlanSource* source = planned == &record ? CurrentSource() : nullptr;
    const bool patch = source && source->patch;
    TUDRecord patched = record;
    TUDRecord& target = patch ? patched : record;
    PatchIndex index;
    std::string patchFolder;
    if (record.status == STATUS_AVAILABLE && source) {
        PackageOpening opened;
        OffThread([&] {
            opened = OpenPackageFile(source->packagePath, CheckOfSource(*plan, *source), follower.get(), arrived);
        });
        DropFollower();
        arrived = ArrivedDigest();
        if (!opened.usable && patch) {
            LogEvent("update " + std::to_string(record.id) +
                     ": the patch is refused, the full package follows: " + opened.cause);
            return INSTALL_NEXT_SOURCE;
        }
        if (!opened.usable) {
            lastReason = opened.cause;
            ReportOpening(record, opened);
            return INSTALL_NOT_DONE;
        }
        target.packagePath = source->packagePath;
        TakeOpening(target, opened);
        if (patch) {
            bool fits = false;
            OffThread([&] { fits = PatchFits(opened, index, patchFolder); });   // reads the installed files
            if (!fits) {
                if (opened.payloadOwn) RemovePayload(opened.payloadPath);
                return INSTALL_NEXT_SOURCE;
            }
        }
    }
    UpdaterLock lock;
    int recorded = 0;
    InstallResult locked = LockAndCount(lock, target, recorded);
    if (locked != INSTALL_DONE) return locked;
    if (recorded > 0) {
        if (IsInstallsOwnPayload(target.payloadPath)) RemovePayload(target.payloadPath);
        target.SetInstalled();
        if (patch) record = target;
        return INSTALL_DONE;
    }
    std::string key;
    JournalKey(registryKey, key, true);   // without one the journal's first line fails and says why
    StagedInstall staging(JournalPath(registryKey, installFolder), key, target.id, 0);
    InstallContext context{Folders(), [this](const TUDRecord& installed) { SaveInstalled(&installed); }, &staging};
    context.patchFallsBack = patch;
    // A self-install may end the process: the workers that have ended (the catalog's) are joined
    // first. The package's own is still sending its report, which this install answers.
    if (target.installType == INSTALL_SELF) downloader.JoinEndedWorkers();
    InstallResult installed = INSTALL_NOT_DONE;
    OffThread([&] { installed = Install(target, context); });
    if (installed != INSTALL_DONE) return patch ? INSTALL_NEXT_SOURCE : INSTALL_NOT_DONE;
    if (!SaveInstalled(&target)) {
        staging.RollBack();   // not recorded: not installed
        target.status = STATUS_DOWNLOADED;
        return patch ? INSTALL_NEXT_SOURCE : INSTALL_NOT_DONE;
    }
    staging.Commit();
    if (patch) {
        record = target;
        // The cache learns the new files' digests, so that the next patch need not read them.
        HashCache cache(plan->hashCachePath);
        for (const PatchFile& f : index.files) cache.Remember(patchFolder + f.path, f.newSha256, f.newSize);
        cache.Save();
    }
    return INSTALL_DONE;
}

// Takes the key's lock and counts the store entries of the record's update under it:
// INSTALL_DONE with the count, or the refusal (unreadable store, no lock within lockWaitMs).
InstallResult UpdateEngine::LockAndCount(UpdaterLock& lock, TUDRecord& record, int& recorded) {
    if (storeUnreadable) return INSTALL_REFUSED_STORE;
    if (!lock.TryAcquire(registryKey)) {
        if (lock.Unusable()) return INSTALL_REFUSED_LOCK;   // no holder to wait for; the event log says why
        if (view) view->ReportBusy("Waiting for another updater to finish..", &record, false);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
        while (!lock.TryAcquire(registryKey)) {
            if (lock.Unusable() || std::chrono::steady_clock::now() >= deadline) return INSTALL_REFUSED_LOCK;
            WaitTurn(50);
        }
        if (view) view->ReportBusy("Installing update: " + record.name, &record, false);
    }
    recorded = CountInstalledEntries(registryKey, record.id);
    if (recorded >= 0) return INSTALL_DONE;
    storeUnreadable = true;
    return INSTALL_REFUSED_STORE;
}

// The store's key (the one the journal is sealed with) seals the validators kept beside the
// catalog copies: none, and they count as the copy's digest alone says.
std::string UpdateEngine::ValidatorKey() const {
    std::string key;
    if (!JournalKey(registryKey, key, true)) key.clear();
    return key;
}

InstallPlan UpdateEngine::PlanFor(const TUDRecord& record) const {
    InstallPlan made;
    made.id = record.id;
    made.name = record.name;
    made.downloadFolder = downloadFolder;
    made.installFolder = installFolder;
    made.hashCachePath = downloadFolder + "MoxUpdater-sha256.cache";
    auto source = [&](bool patch, const std::string& url, const std::string& packagePath, const std::string& sha256,
                      int64_t bytes) {
        PlanSource s;
        s.patch = patch;
        s.url = url;
        s.packagePath = packagePath;
        s.partialPath = KeptPartialName(packagePath);
        s.sha256 = sha256;
        s.bytes = bytes;
        s.strict = signatureRequired || !sha256.empty();
        return s;
    };
    const std::string patchFile = PatchFileFirst(record);
    if (!patchFile.empty())
        made.sources.push_back(source(true, record.patchUrl, patchFile, record.patchSha256, record.patchBytes));
    made.sources.push_back(source(false, record.url, record.packagePath, record.sha256, record.bytes));
    made.payloadFolder = PayloadFolder();
    return made;
}

std::string UpdateEngine::PatchFileFirst(const TUDRecord& record) const {
    if (record.patchUrl.empty() || patchesTried.count(record.id)) return std::string();
    // The patch may not take the full package's file, nor the other way round.
    const std::string patchFile = UrlFileName(MoxStr(record.patchUrl.str())).Str();
    if (patchFile.empty() || downloadFolder + patchFile == record.packagePath.str()) return std::string();
    return downloadFolder + patchFile;
}

std::string UpdateEngine::SizeText(const TUDRecord& record) const {
    // Only an update still to be downloaded fetches anything; the plan under way says which
    // source it fetches (its patch counts as tried from the moment it starts).
    bool patch = false;
    if (record.status == STATUS_AVAILABLE && record.patchBytes >= 0) {
        const PlanSource* source = planned == &record ? CurrentSource() : nullptr;
        patch = source ? source->patch : !PatchFileFirst(record).empty();
    }
    if (!patch) return record.sizeText.str();
    return "(" + ReadableSize(static_cast<uint64_t>(record.patchBytes)) + ")";
}

std::string UpdateEngine::PayloadFolder() const {
    const std::string folder = JournalFolder(installFolder);
    // Made by the first payload written there (installer/Package.cpp), gone when empty again.
    return folder.empty() ? std::string() : TrailingSeparator(folder) + UpdaterLockName(registryKey) + ".payloads/";
}

// Each payload written for one install lies in a folder of its own (`<name>.part-XXXXXXXX/`):
// one still being written or run is younger than the idle time, and one older was left by a
// run that ended without tidying up (killed, or a payload that replaced the running game).
void UpdateEngine::TidyPayloads() {
    auto idle = [](const std::string& path) {
        int64_t age = 0;
        return SecondsSinceWrite(path, age) && age >= kPayloadIdleSeconds;
    };
    // A payload folder of the form the updater makes, never through a link: aged by its payload,
    // or by itself when it holds none.
    auto tidyFolder = [&](const std::string& path, const std::string& name, bool ownFolder) {
        if (!IsPartialName(path) || IsLink(path)) return;
        const std::string payload = TrailingSeparator(path) + name.substr(0, name.size() - 14);
        const bool held = PathExists(payload);
        if (!idle(held ? payload : path)) return;
        if (!ownFolder && held && (IsLink(payload) || !IsRegularFile(payload))) return;
        LogEvent("tidy: removes the payload folder " + path);
        RemovePayload(payload);
        RemoveEmptyFolder(path);
    };
    const std::string own = PayloadFolder();
    if (!own.empty() && PathIsFolder(own) && !IsLink(own)) {
        for (const FileMatch& match : FindFiles(own + "*.part-*"))
            if (match.isDirectory) tidyFolder(own + match.name, match.name, true);
        RemoveEmptyFolder(own);   // made again when a payload needs it
    }
    // Older updaters wrote payload folders into the download folder. A file of that form is a
    // payload extracted beside its own (no key, no digest) by a run that was killed, unless it
    // is a download's partial (a package's, or one with its record), which is the download's.
    const std::string downloads = TrailingSeparator(downloadFolder);
    for (const FileMatch& match : FindFiles(downloads + "*.part-*")) {
        const std::string path = downloads + match.name;
        if (match.isDirectory) {
            tidyFolder(path, match.name, false);
            continue;
        }
        if (!IsPartialName(path) || IsLink(path) || PathExists(PartialRecordName(path)) ||
            EndsWithNoCase(path.substr(0, path.size() - 14), ".upd") || !idle(path))
            continue;
        LogEvent("tidy: removes " + path);
        RemoveFile(path);
    }
}

const PlanSource* UpdateEngine::CurrentSource() const {
    return plan && sourceAt < plan->sources.size() ? &plan->sources[sourceAt] : nullptr;
}

bool UpdateEngine::OnPatch(const TUDRecord& record) const {
    const PlanSource* source = planned == &record ? CurrentSource() : nullptr;
    return source && source->patch;
}

void UpdateEngine::DropPlan() {
    plan.reset();
    planned = nullptr;
    sourceAt = 0;
    arrived = ArrivedDigest();
}

void UpdateEngine::FallBackToFull() {
    const PlanSource* source = CurrentSource();
    if (!source || !source->patch) return;
    RemoveFile(source->packagePath);   // of no use to the full package
    ++sourceAt;
}

// For the opened patch package: whether it is a patch of the update and every old file it names
// is in the destination with its size and SHA-256 (the reason in the event log). The old files'
// digests come from the download folder's cache of them where it still holds.
bool UpdateEngine::PatchFits(const PackageOpening& opened, PatchIndex& index, std::string& folder) {
    std::string why;
    if (opened.fields.installType.value_or(0) != INSTALL_PATCH) {
        why = "the package is no patch of this update";
    } else if (ReadPatchIndex(opened.payloadPath, index, why)) {
        folder = TrailingSeparator(opened.destination);
        HashCache cache(plan->hashCachePath);
        bool fits = OldFilesMatch(index, folder, why, &cache);
        cache.Save();
        if (fits) return true;
    }
    LogEvent("update " + std::to_string(plan->id) + ": the patch does not fit, the full package follows: " + why);
    return false;
}

// A slow step of an install: on a worker while the front end's loop turns, when it has one.
void UpdateEngine::OffThread(const std::function<void()>& step) {
    if (!keepAnswering) {
        step();
        return;
    }
    RunOffThread(step, keepAnswering);
}

void UpdateEngine::WaitTurn(int timeoutMs) {
    if (keepAnswering)
        keepAnswering(timeoutMs);
    else
        PumpMessages(timeoutMs);
}
