/* A game that loads MoxUpdater.dll itself and finds both entry points by their plain C names. */
#include <MoxUpdater/PromptUpdater.h>

#include "Watch.h"

#include <stdio.h>

/* Loads the updater library at run time, looks up its entry points by name and calls the two
   checks while counting the windows they show. The prompt is looked up but not called. Each way of
   failing has its own exit code, and the library stays loaded until the results are printed. */
typedef void(MOXUPDATER_CALL* PromptEntry)(UDINFO_DLLSAFE);
typedef int(MOXUPDATER_CALL* CheckEntry)(UDINFO_DLLSAFE);
typedef int(MOXUPDATER_CALL* ReasonEntry)(UDINFO_DLLSAFE, char*, int);

int main(int argc, char** argv) {
    HMODULE library;
    PromptEntry prompt;
    CheckEntry check;
    ReasonEntry withReason;
    char reason[200];
    UDINFO_DLLSAFE info;
    HHOOK hook;
    int count, shown;
    if (argc != 5) {
        fprintf(stderr, "usage: host_dynamic CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER\n");
        return 2;
    }
    library = LoadLibraryA("MoxUpdater.dll");
    if (!library) {
        fprintf(stderr, "host_dynamic: cannot load MoxUpdater.dll\n");
        return 3;
    }
    /* The step through a plain function pointer keeps compilers from warning about a cast between
       unlike function types. */
    prompt = (PromptEntry)(void (*)(void))GetProcAddress(library, "PromptUpdater");
    check = (CheckEntry)(void (*)(void))GetProcAddress(library, "CheckForUpdates");
    withReason = (ReasonEntry)(void (*)(void))GetProcAddress(library, "CheckForUpdatesWithReason");
    if (!prompt || !check || !withReason) {
        fprintf(stderr, "host_dynamic: PromptUpdater %s, CheckForUpdates %s, CheckForUpdatesWithReason %s\n",
                prompt ? "found" : "missing", check ? "found" : "missing", withReason ? "found" : "missing");
        return 4;
    }
    info.programName = "SdkHost";
    info.catalogUrl = argv[1];
    info.downloadFolder = argv[2];
    info.registryKey = argv[3];
    info.installFolder = argv[4];
    hook = WatchStart();
    count = check(info);
    /* Runs before the watch ends, so the window count covers both checks. */
    printf("with reason: %d\n", withReason(info, reason, (int)sizeof reason));
    shown = WatchEnd(hook);
    printf("updates: %d\nwindows: %d\nreason: %s\n", count, shown, reason);
    FreeLibrary(library);
    return 0;
}
