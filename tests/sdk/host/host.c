/* A game written in C99: includes the kit's header, links its library, asks for updates. */
#include <MoxUpdater/PromptUpdater.h>
#include <MoxUpdater/Version.h>

#include "Watch.h"

#include <stdio.h>

int main(int argc, char** argv)
{
    UDINFO_DLLSAFE info;
    void (MOXUPDATER_CALL *prompt)(UDINFO_DLLSAFE) = &PromptUpdater;   /* linked, not called */
    HHOOK hook;
    int count, shown;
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
    shown = WatchEnd(hook);
    printf("kit %s\nupdates: %d\nwindows: %d\n", MOXUPDATER_VERSION, count, shown);
    return prompt ? 0 : 1;
}
