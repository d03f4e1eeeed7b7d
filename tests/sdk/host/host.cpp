// A game written in C++: the decorated PromptUpdater and the C CheckForUpdates (with and without reason) from one library.
#include <MoxUpdater/PromptUpdater.h>

#include "Watch.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: host_cxx CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER\n");
        return 2;
    }
    void(MOXUPDATER_CALL * prompt)(UDINFO_DLLSAFE) = &PromptUpdater;   // linked, not called
    UDINFO_DLLSAFE info = {"SdkHost", argv[1], argv[2], argv[3], argv[4]};
    HHOOK hook = WatchStart();
    int count = CheckForUpdates(info);
    char reason[200];
    int again = CheckForUpdatesWithReason(info, reason, static_cast<int>(sizeof reason));
    int shown = WatchEnd(hook);
    std::printf("updates: %d\nwindows: %d\nwith reason: %d\nreason: %s\n", count, shown, again, reason);
    return prompt ? 0 : 1;
}
