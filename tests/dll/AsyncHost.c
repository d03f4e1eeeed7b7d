/* A C game that loads the library by name, starts the asynchronous check and keeps its own loop
   turning until done is called; then the same with the library unloaded during the check. The
   player speaks German (MOXUPDATER_LANG=de): the reason is the dialog's German status line.
   async_host LIBRARY WORK_FOLDER (the folder is made; a file:// catalog of two updates in it). */
#include "MoxUpdater/PromptUpdater.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library Load(const char* path) { return LoadLibraryA(path); }
static void* Find(Library l, const char* name) { return (void*)GetProcAddress(l, name); }
static void Unload(Library l) { FreeLibrary(l); }
static unsigned long ThisThread(void) { return GetCurrentThreadId(); }
static void MakeFolder(const char* path) { CreateDirectoryA(path, NULL); }
/* One turn of the game's loop: its window messages, then a moment of its own work. */
static void Turn(void) {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(1);
}
static long Millis(void) { return (long)GetTickCount(); }
static long Exchange(volatile long* at, long value) { return InterlockedExchange(at, value); }
static long Calls(volatile long* at) { return InterlockedCompareExchange(at, 0, 0); }
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
typedef void* Library;
static Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library l, const char* name) { return dlsym(l, name); }
static void Unload(Library l) { dlclose(l); }
static unsigned long ThisThread(void) { return (unsigned long)pthread_self(); }
static void MakeFolder(const char* path) { mkdir(path, 0755); }
static void Turn(void) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
}
static long Millis(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}
static long Exchange(volatile long* at, long value) { return __atomic_exchange_n(at, value, __ATOMIC_SEQ_CST); }
static long Calls(volatile long* at) { return __atomic_load_n(at, __ATOMIC_SEQ_CST); }
#endif

typedef int(MOXUPDATER_CALL* AsyncEntry)(UDINFO_DLLSAFE, MoxCheckDone, void*);
typedef int(MOXUPDATER_CALL* ReasonEntry)(UDINFO_DLLSAFE, char*, int);

struct Outcome {
    volatile long calls;
    int count;
    char reason[256];
    unsigned long thread;
};

static void MOXUPDATER_CALL Done(int count, const char* reason, void* context) {
    struct Outcome* outcome = (struct Outcome*)context;
    outcome->count = count;
    snprintf(outcome->reason, sizeof outcome->reason, "%s", reason ? reason : "(null)");
    outcome->thread = ThisThread();
    Exchange(&outcome->calls, Calls(&outcome->calls) + 1);
}

/* Turns the loop until done came, or 60 s; the number of turns. */
static long TurnUntilDone(struct Outcome* outcome) {
    long turns = 0, until = Millis() + 60000;
    while (Calls(&outcome->calls) == 0 && Millis() < until) {
        Turn();
        ++turns;
    }
    return turns;
}

static int failures = 0;
static void Expect(int ok, const char* what) {
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char folder[1024], catalog[1100], url[1200], download[1100], reason[256];
    Library library;
    AsyncEntry async;
    ReasonEntry withReason;
    UDINFO_DLLSAFE info;
    struct Outcome first, second;
    FILE* file;
    long turns;
    int count;
    if (argc != 3) {
        fprintf(stderr, "usage: async_host LIBRARY WORK_FOLDER\n");
        return 2;
    }
    snprintf(folder, sizeof folder, "%s", argv[2]);
    MakeFolder(folder);
    snprintf(catalog, sizeof catalog, "%s/updates.txt", folder);
    snprintf(download, sizeof download, "%s/dl", folder);
    file = fopen(catalog, "wb");
    if (!file) return 3;
    fputs("{\nID: 1\nname: \"One\"\nurl: one.upd\n}\n{\nID: 2\nname: \"Two\"\nurl: two.upd\n}\n", file);
    fclose(file);
    snprintf(url, sizeof url, "file://%s", catalog);

    library = Load(argv[1]);
    if (!library) {
        fprintf(stderr, "async_host: cannot load %s\n", argv[1]);
        return 3;
    }
    async = (AsyncEntry)Find(library, "CheckForUpdatesAsync");
    withReason = (ReasonEntry)Find(library, "CheckForUpdatesWithReason");
    if (!async || !withReason) {
        fprintf(stderr, "async_host: CheckForUpdatesAsync or CheckForUpdatesWithReason missing\n");
        return 4;
    }
    info.programName = "AsyncHost";
    info.catalogUrl = url;
    info.downloadFolder = download;
    info.registryKey = "Software/MoxUpdaterTests/AsyncHost";
    info.installFolder = folder;

    memset(&first, 0, sizeof first);
    Expect(async(info, NULL, &first) == -1, "a check without done was started");
    Expect(async(info, Done, &first) == 0, "the check did not start");
    /* The host's texts are its own again at once. */
    info.catalogUrl = "file:///nowhere/else.txt";
    Expect(async(info, Done, &first) == -1 || Calls(&first.calls) > 0, "a second check started while one ran");
    turns = TurnUntilDone(&first);
    Expect(Calls(&first.calls) == 1, "done was not called once");
    info.catalogUrl = url;
    count = withReason(info, reason, (int)sizeof reason);
    printf("async: %d, \"%s\"; blocking: %d, \"%s\"; loop turns: %ld\n", first.count, first.reason, count, reason,
           turns);
    Expect(first.count == count && strcmp(first.reason, reason) == 0, "the asynchronous check answered otherwise");
    Expect(first.count == 2, "two updates are on offer");
    Expect(strcmp(first.reason, "Es gibt 2 neue Updates!") == 0, "the reason is not in the player's language");
    Expect(first.thread != ThisThread(), "done came on the caller's thread");

    /* Unloaded while a check runs: the check ends and done still comes. */
    memset(&second, 0, sizeof second);
    Expect(async(info, Done, &second) == 0, "the check after unload's did not start");
    Unload(library);
    TurnUntilDone(&second);
    Expect(Calls(&second.calls) == 1, "done did not come after the library was unloaded");
    printf("after unload: %d, \"%s\"\n", second.count, second.reason);
    Expect(second.count == 2, "the check under an unloaded library answered otherwise");
    if (failures == 0) printf("the asynchronous check kept the loop turning\n");
    return failures == 0 ? 0 : 1;
}
