// A game written in C++: the decorated PromptUpdater and the C CheckForUpdates from one library.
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
    int shown = WatchEnd(hook);
    std::printf("updates: %d\nwindows: %d\n", count, shown);
    return prompt ? 0 : 1;
}
