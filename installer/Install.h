// The install actions (move, run, unzip, replace the running host, patch) behind Install.
#pragma once

#include "installer/Package.h"
#include "installer/StagedInstall.h"
#include "model/TUDRecord.h"

#include <functional>

// What an install came to: the one answer of the installer and of the engine's install steps
// above it. Every failure has been shown to the player with its fixed text or set as the
// record's reason, and its cause (a SysResult's text) is in the event log.
enum InstallResult {
    INSTALL_DONE,   // the update is in place (or was already)
    INSTALL_NOT_DONE,   // it is not; the destination is as it was
    INSTALL_REFUSED_STORE,   // engine: the store cannot be read, so nothing is installed in this run
    INSTALL_REFUSED_LOCK,   // engine: another updater held the key's lock past lockWaitMs
    INSTALL_NEXT_SOURCE   // engine: the patch did not fit or apply; the full package follows
};

struct InstallContext {
    PackageFolders folders;
    // Records an update in the installed store: a self-install calls it just before the process
    // ends, since nothing of the updater runs afterwards.
    std::function<void(const TUDRecord& record)> recordInstalled;
    // Moves and unzips put their files in place through it and leave it to the caller to
    // commit once the update is recorded (or roll back). Without one, an install of its own
    // commits at once, its journal beside the payload.
    StagedInstall* staging = nullptr;
    // A patch that fails is followed by the full package: the caller says so, and no box is shown.
    bool patchFallsBack = false;
};

// Installs record (opening its package first when it is only available); an install that
// succeeds leaves it STATUS_INSTALLED and answers INSTALL_DONE, any other outcome has told the
// user or set the reason and left the destination as it was.
InstallResult Install(TUDRecord& record, const InstallContext& context);
