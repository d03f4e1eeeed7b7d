// TUDRecord::Install: the four install actions (move, run, unzip, replace the running host).
#include "engine/TUDRecord.h"

#include "MoxDepot/Utilities.h"
#include "engine/UpdateEngine.h"
#include "installer/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

void TUDRecord::Install() {
    if (status == STATUS_FAILED) return;
    if (status == STATUS_AVAILABLE) {
        OpenPackage(packagePath);
        // The package procedure has already told the user or recorded the reason.
        if (status != STATUS_DOWNLOADED) return;
    }
    switch (installType) {
    case INSTALL_MOVE: InstallMove(); break;
    case INSTALL_RUN: InstallRun(); break;
    case INSTALL_UNZIP: InstallUnzip(); break;
    case INSTALL_SELF: InstallSelf(); break;
    default: break;
    }
}

// A destination given as an absolute folder keeps no trailing separator; names are joined to
// the folder itself, not glued to its last component.
static std::string DestinationFolder(const std::string& destination) {
    return EnsureTrailingSeparator(MoxStr(destination)).Str();
}

void TUDRecord::InstallMove() {
    std::string folder = DestinationFolder(destination);
    if (!CreateDirectoryChain(MoxStr(folder))) {
        ShowMessageBox("Couldn't create directory for " + name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    std::string target = folder + fileName;
    RemoveFile(target);
    if (MoveFileTo(payloadPath, target))
        SetInstalled(true);
    else
        ShowMessageBox("Couldn't move file for " + name, "", MB_BUTTONS_OK, MB_ICON_NONE);
}

// Only an exit code of 0 means the program did its work; a run without one does not count.
void TUDRecord::InstallRun() {
    MakeExecutable(payloadPath);
    int exitCode = -1;
    if (RunAndWait(payloadPath, destination, exitCode) != RUN_EXITED) return;
    SetInstalled(exitCode == 0);
}

// An archive counts as installed only when every entry was written.
void TUDRecord::InstallUnzip() {
    std::string folder = DestinationFolder(destination);
    if (!CreateDirectoryChain(MoxStr(folder))) {
        ShowMessageBox("Couldn't create directory for " + name, "", MB_BUTTONS_OK, MB_ICON_NONE);
        return;
    }
    ZipExtractor extractor;
    if (extractor.Extract(MoxStr(payloadPath), MoxStr(folder)) && extractor.AllWritten())
        SetInstalled(true);
    else
        ShowMessageBox(name + " could not be unzipped properly.", "Error", MB_BUTTONS_OK, MB_ICON_NONE);
}

// The host ends only once the payload has started, and the update is recorded first, since
// nothing of the updater runs afterwards.
void TUDRecord::InstallSelf() {
    std::string question = name + " cannot be installed while the Updater" +
                           " is running. Do you want to quit this program" +
                           " automatically and install " + name + " ?";
    if (ShowMessageBox(question, "Alert", MB_BUTTONS_YESNO, MB_ICON_QUESTION) != MB_ANSWER_YES)
        return;
    MakeExecutable(payloadPath);
    if (!StartDetached(payloadPath, destination)) return;
    SetInstalled(true);
    if (engine) engine->SaveInstalled(this);
    EndProcess(0);
}
