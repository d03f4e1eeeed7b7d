// UpdateEngine: settings, records, selection and the one downloader; drives refresh and installs.
#pragma once

#include "MoxUpdater/PromptUpdater.h"
#include "catalog/Catalog.h"
#include "download/Downloader.h"
#include "engine/UpdaterInterfaces.h"
#include "installer/Install.h"
#include "installer/Package.h"
#include "installer/PatchArchive.h"
#include "model/InstallPlan.h"
#include "model/TUDRecord.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

struct EmbeddedSignature;

enum EngineState {
    ENGINE_IDLE = 0,
    ENGINE_FETCHING_CATALOG = 1,
    ENGINE_FETCHING_UPDATE = 2,
    ENGINE_FETCHING_SIGNATURE = 3   // the catalog's ".minisig", after the catalog itself
};

// How long a payload folder of the updater's own stays unwritten before a later run takes it
// for a leftover of a run that ended without tidying up (ten minutes, as for partial files).
constexpr int64_t kPayloadIdleSeconds = 10 * 60;

// The minisign public key file that the install folder may hold; with it, catalogs are signed.
extern const char* const PUBLISHER_KEY_FILE;   // "publisher.pub"

class UpdateEngine : public IDownloadListener {
public:
    explicit UpdateEngine(IUpdaterView* view);
    virtual ~UpdateEngine();

    void OnConnecting(std::string url, std::string localPath) override;
    void OnProgress(DownloadProgress progress) override;
    void OnFinished(DownloadResult result) override;

    void Configure(const UDINFO_DLLSAFE& info);

    void Refresh();
    void Rebuild(const std::string& catalogPath);
    // Packages in the download folder; one that the catalog at catalogPath names must match the
    // entry's digest first, or it is deleted (and the entry offered again).
    void ScanLocalPackages(const std::string& catalogPath = std::string());
    TUDRecord* FindRecord(int id) const;
    bool Select(TUDRecord* record, bool explicitly);
    void Deselect(TUDRecord* record);
    bool IsSelected(const TUDRecord* record) const;
    void InstallSelected();
    void InstallNext();

    // What installing record takes: its sources (a patch first when the list offers one not
    // tried in this run), what their bytes must be, and where payloads are written.
    InstallPlan PlanFor(const TUDRecord& record) const;
    // The size column's text: what installing the record will fetch. The patch's length, in
    // parentheses, while its plan takes (or would take) the patch; else the record's size text.
    std::string SizeText(const TUDRecord& record) const;
    // Where strict payloads are written: beside the store, where only whoever installs updates
    // writes. Empty when there is no such folder (Windows without an install folder).
    std::string PayloadFolder() const;
    std::string ValidatorKey() const;
    // Removes what killed runs left there: payload folders unwritten for kPayloadIdleSeconds.
    void TidyPayloads();

    // The readers below the engine take these: folders, id lookups and a sink into records.
    PackageFolders Folders() const;
    RecordLookup Lookup() const;
    RecordSink Sink();

    void LoadCatalog(const std::string& path);
    void LoadInstalled();
    bool SaveInstalled(const TUDRecord* record);
    // Brings what a 64-bit build kept in the 64-bit registry view into the store, once.
    void CarryOverStore();
    // Finishes or undoes an update that a killed run left half-way, and tidies the store.
    void RecoverInterrupted();

    int CountOutstanding() const;

    int32_t state = ENGINE_IDLE;
    std::string programName;
    std::string catalogUrl;
    std::string downloadFolder;
    std::string registryKey;
    std::string installFolder;
    std::string publicKeyPath;   // Configure: publisher.pub in the install folder
    bool signatureRequired = false;   // the key file exists (looked at by Configure and Refresh)
    bool recoverOnConfigure = true;   // Configure finishes or undoes an interrupted install
    bool catalogRefused = false;   // the last refresh's catalog failed its signature check
    std::string lastReason;   // the cause of the last refusal, for front ends (updater --json)
    // The player's release channel (Configure: the settings' "Channel"; a front end may set
    // another for one run) and rollout slot (-1 until an entry with rollout: asks for it).
    std::string channel;
    int rolloutSlot = -1;
    TUDRecordArray records;
    TUDRecordArray selection;
    IUpdaterView* view;
    Downloader downloader;
    // How long an install waits for another updater of the same key before it gives up.
    int lockWaitMs = 60000;
    // The store is there but cannot be read: nothing is installed in this run.
    bool storeUnreadable = false;
    // A front end with a window sets it to one turn of its loop: an install's slow steps
    // (opening the package, the install action) then run on a worker thread while it turns.
    // Unset, they run on the calling thread.
    std::function<void(int timeoutMs)> keepAnswering;
    // Those steps are under way: the front end must start nothing and end nothing meanwhile,
    // nor read the records (the one being installed is the worker's).
    bool Installing() const { return installing; }

private:
    InstallResult InstallAndRecord(TUDRecord& record);
    InstallResult LockAndCount(class UpdaterLock& lock, TUDRecord& record, int& recorded);

    bool StartNextInstall();
    void DropFollower();
    void CatalogArrived(const std::string& catalogPath);
    // Checks the catalog copy against the signature at signaturePath, or the one it carries.
    void SignatureArrived(const std::string& signaturePath, const EmbeddedSignature* embedded = nullptr);
    // Shows text and logs the cause (which check failed, on what), kept as lastReason.
    void RefuseCatalog(const std::string& text, const std::string& cause);

    std::string catalogCopyPath;   // the catalog that waits for its signature
    // Reads the package being downloaded as it arrives, for its opening.
    std::shared_ptr<PackageFollower> follower;
    // The first selected update's plan, from its first download to its install; which of its
    // sources is being tried, and what the download of that source hashed.
    std::unique_ptr<InstallPlan> plan;
    const TUDRecord* planned = nullptr;
    size_t sourceAt = 0;
    ArrivedDigest arrived;
    std::set<int32_t> patchesTried;   // a patch that failed is not fetched again in this run
    const PlanSource* CurrentSource() const;
    // The patch's file in the download folder when a plan made now would fetch it first; empty
    // when the list offers none, it was tried in this run, or it would take the full package's file.
    std::string PatchFileFirst(const TUDRecord& record) const;
    bool OnPatch(const TUDRecord& record) const;
    void DropPlan();
    // The patch did not come, fit or apply: the full package follows, with nothing shown.
    void FallBackToFull();
    bool PatchFits(const PackageOpening& opened, PatchIndex& index, std::string& folder);
    bool destroying = false;   // reports that arrive during destruction are not acted on
    bool installing = false;
    void OffThread(const std::function<void()>& step);
    void WaitTurn(int timeoutMs);
    bool storeReported = false;
};
