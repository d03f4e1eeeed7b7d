// The four install actions (move, run, unzip, replace the running host) behind Install.
#pragma once

#include "installer/Package.h"
#include "model/TUDRecord.h"

#include <functional>

struct InstallContext {
    PackageFolders folders;
    // Records an update in the installed store: a self-install calls it just before the process
    // ends, since nothing of the updater runs afterwards.
    std::function<void(const TUDRecord& record)> recordInstalled;
};

// Installs record (opening its package first when it is only available); an install that
// succeeds leaves it STATUS_INSTALLED, any other outcome has told the user or set the reason.
void Install(TUDRecord& record, const InstallContext& context);
