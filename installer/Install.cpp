// Install: the four install actions (move, run, unzip, replace the running host).
#include "installer/Install.h"

#include "MoxDepot/Utilities.h"
#include "installer/PatchArchive.h"
#include "installer/ZipExtractor.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <memory>

namespace {

// A destination given as an absolute folder keeps no trailing separator; names are joined to
// the folder itself, not glued to its last component.
std::string DestinationFolder(const std::string& destination) {
    return EnsureTrailingSeparator(MoxStr(destination)).Str();
}

// The cause behind the player's fixed text, once, where the install gives up.
void LogCause(const TUDRecord& record, const SysResult& cause) {
    if (!cause) LogEvent("update " + std::to_string(record.id) + ": " + cause.Text());
}

// Moves and unzips stage their files; any failure puts the destination back as it was.
void InstallMove(TUDRecord& record, StagedInstall& staging) {
    std::string folder = DestinationFolder(record.destination);
    SysResult made = staging.AddDestination(folder);
    if (made == SYS_CANNOT_MAKE) {
        LogCause(record, made);
        ShowMessageBox("Couldn't create directory for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    std::string target = folder + record.fileName;
    // A payload that already is its target (the download folder is the destination) is in place.
    if (IsSameFile(record.payloadPath, target)) {
        record.SetInstalled();
        return;
    }
    if (staging.StageByMove(record.payloadPath, target) && staging.PutInPlace()) {
        record.SetInstalled();
    } else {
        staging.RollBack();
        LogCause(record, staging.Failure());
        ShowMessageBox("Couldn't move file for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
    }
}

// Only an exit code of 0 means the program did its work; a run without one does not count.
void InstallRun(TUDRecord& record) {
    MakeExecutable(record.payloadPath);   // a failure shows as the start's own
    int exitCode = -1;
    SysResult started;
    RunResult run = RunAndWait(record.payloadPath, record.destination, exitCode, started);
    LogEvent("ran " + record.payloadPath + ": " +
             (run == RUN_EXITED         ? "exit code " + std::to_string(exitCode)
              : run == RUN_NO_EXIT_CODE ? std::string("no exit code")
              : run == RUN_NO_HANDLE    ? std::string("no process to wait for")
                                        : "could not start (" + started.Text() + ")"));
    if (run == RUN_EXITED && exitCode == 0) record.SetInstalled();
}

// An archive counts as installed only when every entry was written.
void InstallUnzip(TUDRecord& record, StagedInstall& staging) {
    std::string folder = DestinationFolder(record.destination);
    SysResult made = staging.AddDestination(folder);
    if (made == SYS_CANNOT_MAKE) {
        LogCause(record, made);
        ShowMessageBox("Couldn't create directory for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    ZipExtractor extractor;
    if (extractor.Extract(MoxStr(record.payloadPath), MoxStr(folder), &staging) && extractor.AllWritten() &&
        staging.PutInPlace()) {
        record.SetInstalled();
    } else {
        staging.RollBack();
        LogCause(record, staging.Failure());
        ShowMessageBox(record.name + " could not be unzipped properly.", "Error", MB_BUTTONS_OK, MB_ICON_NONE);
    }
}

// Every result is checked before anything is put in place: a patch applies whole or not at all.
void InstallPatch(TUDRecord& record, const InstallContext& context, StagedInstall& staging) {
    std::string folder = DestinationFolder(record.destination);
    SysResult made = staging.AddDestination(folder);
    if (made == SYS_CANNOT_MAKE) {
        LogCause(record, made);
        ShowMessageBox("Couldn't create directory for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    PatchIndex index;
    std::string problem;
    // An older package of this type holds no patch archive: nothing happens, as ever.
    if (!IsPatchArchive(record.payloadPath)) {
        staging.RollBack();
        LogEvent("update " + std::to_string(record.id) + ": install type 5 without a patch archive: nothing done");
        return;
    }
    if (ReadPatchIndex(record.payloadPath, index, problem) &&
        ApplyPatchArchive(record.payloadPath, index, folder, staging, problem) && staging.PutInPlace()) {
        record.SetInstalled();
        return;
    }
    staging.RollBack();
    LogEvent("update " + std::to_string(record.id) + ": patch not applied: " + problem);
    LogCause(record, staging.Failure());
    if (!context.patchFallsBack)
        ShowMessageBox(record.name + " could not be patched properly.", "Error", MB_BUTTONS_OK, MB_ICON_NONE);
}

// The host ends only once the payload has started, and the update is recorded first, since
// nothing of the updater runs afterwards.
void InstallSelf(TUDRecord& record, const InstallContext& context) {
    std::string question = record.name + " cannot be installed while the Updater" +
                           " is running. Do you want to quit this program" + " automatically and install " +
                           record.name + " ?";
    if (ShowMessageBox(question, "Alert", MB_BUTTONS_YESNO, MB_ICON_QUESTION) != MB_ANSWER_YES) return;
    MakeExecutable(record.payloadPath);
    SysResult started = StartDetached(record.payloadPath, record.destination);
    if (!started) {
        LogCause(record, started);
        return;
    }
    record.SetInstalled();
    if (context.recordInstalled) context.recordInstalled(record);
    EndProcess(0);
}

}   // namespace

namespace {

// The package of a record not opened yet, or one whose payload a scan only checked (strict):
// read again, checked as the scan checked it, its payload written for this install.
bool OpenForInstall(TUDRecord& record, const PackageFolders& folders) {
    if (record.status == STATUS_AVAILABLE) {
        OpenPackage(record, record.packagePath, folders);
        // The package procedure has already told the user or recorded the reason.
        return record.status == STATUS_DOWNLOADED;
    }
    if (record.status != STATUS_DOWNLOADED) return false;
    if (!record.payloadPath.empty()) return true;
    PackageCheck check = CheckOfRecord(record, folders);
    check.id = record.id;   // the update the scan listed
    check.strict = true;
    check.folders.trustPresentPayload = false;
    PackageOpening opening = OpenPackageFile(record.packagePath, check);
    if (!opening.usable) {
        ReportOpening(record, opening);   // changed since the scan: no longer the package listed
        return false;
    }
    TakeOpening(record, opening);
    return true;
}

}   // namespace

InstallResult Install(TUDRecord& record, const InstallContext& context) {
    if (record.status == STATUS_FAILED) return INSTALL_NOT_DONE;
    LogEvent("install " + std::to_string(record.id) + " (" + record.name + ") from " + record.packagePath);
    if (!OpenForInstall(record, context.folders)) return INSTALL_NOT_DONE;
    std::unique_ptr<StagedInstall> own;
    StagedInstall* staging = context.staging;
    if (!staging) {
        const std::string& payload = record.payloadPath;
        std::string payloadFolder = payload.substr(0, payload.size() - FileNamePart(MoxStr(payload)).Length());
        // No later run recovers this journal: its key is kept nowhere.
        own.reset(new StagedInstall(JournalPathIn(payloadFolder, std::string()), FreshJournalKey(), record.id, 0));
        staging = own.get();
    }
    switch (record.installType) {
    case INSTALL_MOVE: InstallMove(record, *staging); break;
    case INSTALL_RUN: InstallRun(record); break;
    case INSTALL_UNZIP: InstallUnzip(record, *staging); break;
    case INSTALL_SELF: InstallSelf(record, context); break;
    case INSTALL_PATCH: InstallPatch(record, context, *staging); break;
    default: break;
    }
    // A payload extracted for this install alone goes with it; a running host's own stays running.
    if (IsInstallsOwnPayload(record.payloadPath) &&
        (record.installType != INSTALL_SELF || record.status != STATUS_INSTALLED))
        RemovePayload(record.payloadPath);
    if (record.status != STATUS_INSTALLED) return INSTALL_NOT_DONE;
    if (own) own->Commit();
    return INSTALL_DONE;
}
