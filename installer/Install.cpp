// Install: the four install actions (move, run, unzip, replace the running host).
#include "installer/Install.h"

#include "MoxDepot/Utilities.h"
#include "installer/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

namespace {

// A destination given as an absolute folder keeps no trailing separator; names are joined to
// the folder itself, not glued to its last component.
std::string DestinationFolder(const std::string& destination) {
    return EnsureTrailingSeparator(MoxStr(destination)).Str();
}

void InstallMove(TUDRecord& record) {
    std::string folder = DestinationFolder(record.destination);
    if (!CreateDirectoryChain(MoxStr(folder))) {
        ShowMessageBox("Couldn't create directory for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    std::string target = folder + record.fileName;
    RemoveFile(target);
    if (MoveFileTo(record.payloadPath, target))
        record.SetInstalled(true);
    else
        ShowMessageBox("Couldn't move file for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
}

// Only an exit code of 0 means the program did its work; a run without one does not count.
void InstallRun(TUDRecord& record) {
    MakeExecutable(record.payloadPath);
    int exitCode = -1;
    if (RunAndWait(record.payloadPath, record.destination, exitCode) != RUN_EXITED) return;
    record.SetInstalled(exitCode == 0);
}

// An archive counts as installed only when every entry was written.
void InstallUnzip(TUDRecord& record) {
    std::string folder = DestinationFolder(record.destination);
    if (!CreateDirectoryChain(MoxStr(folder))) {
        ShowMessageBox("Couldn't create directory for " + record.name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    ZipExtractor extractor;
    if (extractor.Extract(MoxStr(record.payloadPath), MoxStr(folder)) && extractor.AllWritten())
        record.SetInstalled(true);
    else
        ShowMessageBox(record.name + " could not be unzipped properly.", "Error", MB_BUTTONS_OK,
                       MB_ICON_NONE);
}

// The host ends only once the payload has started, and the update is recorded first, since
// nothing of the updater runs afterwards.
void InstallSelf(TUDRecord& record, const InstallContext& context) {
    std::string question = record.name + " cannot be installed while the Updater" +
                           " is running. Do you want to quit this program" +
                           " automatically and install " + record.name + " ?";
    if (ShowMessageBox(question, "Alert", MB_BUTTONS_YESNO, MB_ICON_QUESTION) != MB_ANSWER_YES)
        return;
    MakeExecutable(record.payloadPath);
    if (!StartDetached(record.payloadPath, record.destination)) return;
    record.SetInstalled(true);
    if (context.recordInstalled) context.recordInstalled(record);
    EndProcess(0);
}

}  // namespace

void Install(TUDRecord& record, const InstallContext& context) {
    if (record.status == STATUS_FAILED) return;
    if (record.status == STATUS_AVAILABLE) {
        // Checked before anything of the package is read: it may come from anyone.
        if (!PackageMatchesDigest(record)) {
            ReportBrokenPackage(record);
            return;
        }
        OpenPackage(record, record.packagePath, context.folders);
        // The package procedure has already told the user or recorded the reason.
        if (record.status != STATUS_DOWNLOADED) return;
    }
    switch (record.installType) {
    case INSTALL_MOVE: InstallMove(record); break;
    case INSTALL_RUN: InstallRun(record); break;
    case INSTALL_UNZIP: InstallUnzip(record); break;
    case INSTALL_SELF: InstallSelf(record, context); break;
    default: break;
    }
}
