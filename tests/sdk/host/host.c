/* A game written in C99: includes the kit's header, links its library, asks for updates and why. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 199309L /* nanosleep under -std=c99 */
#endif
#include <MoxUpdater/PromptUpdater.h>
#include <MoxUpdater/Version.h>

#include "Watch.h"

#include <stdio.h>
#ifdef _WIN32
static void Pause(void) { Sleep(10); }
#else
#include <time.h>
static void Pause(void) {
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, NULL);
}
#endif

/* The asynchronous check's answer, written once by its thread. */
static volatile int asyncCount = -2;
static void MOXUPDATER_CALL Checked(int offered, const char* why, void* context) {
    (void)why;
    (void)context;
    asyncCount = offered;
}

int main(int argc, char** argv) {
    UDINFO_DLLSAFE info;
    void(MOXUPDATER_CALL * prompt)(UDINFO_DLLSAFE) = &PromptUpdater; /* linked, not called */
    HHOOK hook;
    int count, shown, again, turns;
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
    /* The same check without waiting: the game's loop turns until the answer comes. */
    if (CheckForUpdatesAsync(info, Checked, NULL) == 0)
        for (turns = 0; asyncCount == -2 && turns < 6000; ++turns) Pause();
    shown = WatchEnd(hook);
    printf("kit %s\nupdates: %d\nwindows: %d\nasync: %d\n", MOXUPDATER_VERSION, count, shown, asyncCount);
    printf("with reason: %d\nreason: %s\ncut: %s|%c\n", again, reason, cut, cut[4]);
    return prompt ? 0 : 1;
}
