// The four install actions (move, run, unzip, replace the running host) behind Install.
#pragma once

#include "installer/Package.h"
#include "installer/StagedInstall.h"
#include "model/TUDRecord.h"

#include <functional>

struct InstallContext {
    PackageFolders folders;
    // Records an update in the installed store: a self-install calls it just before the process
    // ends, since nothing of the updater runs afterwards.
    std::function<void(const TUDRecord& record)> recordInstalled;
    // Moves and unzips put their files in place through it and leave it to the caller to
    // commit once the update is recorded (or roll back). Without one, an install of its own
    // commits at once, its journal beside the payload.
    StagedInstall* staging = nullptr;
};

// Installs record (opening its package first when it is only available); an install that
// succeeds leaves it STATUS_INSTALLED, any other outcome has told the user or set the reason
// and left the destination as it was.
void Install(TUDRecord& record, const InstallContext& context);
// The first step of Install for a record whose package has just been downloaded: checks and
// opens the package (taking what followed read of it as it arrived, as OpenPackage does). True
// when the record is STATUS_DOWNLOADED afterwards.
bool OpenDownloadedPackage(TUDRecord& record, const PackageFolders& folders, PackageFollower* followed = nullptr);
