/* A game written in C99: includes the kit's header, links its library, asks for updates and why. */
#include <MoxUpdater/PromptUpdater.h>
#include <MoxUpdater/Version.h>

#include "Watch.h"

#include <stdio.h>

int main(int argc, char** argv) {
    UDINFO_DLLSAFE info;
    void(MOXUPDATER_CALL * prompt)(UDINFO_DLLSAFE) = &PromptUpdater; /* linked, not called */
    HHOOK hook;
    int count, shown, again;
    char reason[200], cut[6] = "xxxxx";
    if (argc != 5) {
        fprintf(stderr, "usage: host_c CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER\n");
        return 2;
    }
    info.programName = "SdkHost";
    info.catalogUrl = argv[1];
    info.downloadFolder = argv[2];
    info.registryKey = argv[3];
    info.installFolder = argv[4];
    hook = WatchStart();
    count = CheckForUpdates(info);
    again = CheckForUpdatesWithReason(info, reason, (int)sizeof reason);
    /* a short buffer gets the text's start; a null one or a size of 0 nothing */
    CheckForUpdatesWithReason(info, cut, 4);
    CheckForUpdatesWithReason(info, NULL, 100);
    CheckForUpdatesWithReason(info, cut + 4, 0);
    shown = WatchEnd(hook);
    printf("kit %s\nupdates: %d\nwindows: %d\n", MOXUPDATER_VERSION, count, shown);
    printf("with reason: %d\nreason: %s\ncut: %s|%c\n", again, reason, cut, cut[4]);
    return prompt ? 0 : 1;
}
