/* The updater library's public interface for host programs, in C (C99) and C++. */
#ifndef MOXUPDATER_PROMPTUPDATER_H
#define MOXUPDATER_PROMPTUPDATER_H

/* Five texts owned by the host, 8-bit and zero-terminated. A null pointer counts as an empty
   text. The library copies them at the start of a call and keeps no pointer into them.
   A folder or key is completed with "/" when it is not empty and ends in neither "/" nor "\". */
/* Every text below is taken as UTF-8 when it is valid UTF-8, else (Windows) in the system's
   ANSI code page, as before: a host may pass either. */
typedef struct UDINFO_DLLSAFE {
    /* The host's name; the dialog's title is this name followed by " Updater".
       Empty: the title reads " Updater". */
    const char* programName;
    /* Address of the update catalog (http://, https:// or file://); its last path component
       (with its query, written so that any file system takes it) names the catalog copy in
       downloadFolder. Empty or invalid: no catalog is fetched and
       only installed updates and downloaded packages are listed. */
    const char* catalogUrl;
    /* Folder for the catalog copy and the downloaded packages; trailing separator added.
       Only its last level is created. Empty: the process's current folder. */
    const char* downloadFolder;
    /* Key below HKEY_LOCAL_MACHINE holding the value "InstalledUpdates" (Linux: a folder of
       the same name below the store root); trailing separator added, and a leading "/" when
       it has none. Empty: the value lies directly below the root. */
    const char* registryKey;
    /* The host's installation folder, which replaces "<INSTALLDIR>" in a package's
       destination; trailing separator added. Empty: destinations lie below the current folder. */
    const char* installFolder;
} UDINFO_DLLSAFE;

#if defined(_WIN32)
#define MOXUPDATER_CALL __cdecl
#if defined(MOXUPDATER_BUILDING)
#define MOXUPDATER_API
#else
#define MOXUPDATER_API __declspec(dllimport)
#endif
#else
#define MOXUPDATER_CALL
#define MOXUPDATER_API __attribute__((visibility("default")))
#endif

/* PromptUpdater shows the modal updater dialog, owned by and centred on the calling thread's
   active window when there is one (Linux: the focused window of this process), and returns
   when the user closes it. Call it from the
   thread that owns the game's window. A C++ host links the C++ name, a C host the plain one;
   both run the same dialog. */
MOXUPDATER_API void MOXUPDATER_CALL PromptUpdater(UDINFO_DLLSAFE info);

#ifdef __cplusplus
extern "C" {
#endif

/* CheckForUpdates fetches the catalog without any window or message box and returns the number
   of updates on offer (downloaded or available), or -1 when the catalog could not be fetched
   or failed its signature check. It installs nothing. It writes the catalog copy (with a
   publisher key: also its signature and the serial seen) and checks the packages already in
   the download folder as the dialog's list does: one that fails its checks is deleted, a
   package's payload missing beside it or failing its checksum is written out again. An install that an
   earlier run left unfinished is left for the next PromptUpdater. Any thread may call it, but not while that
   thread is inside PromptUpdater. */
MOXUPDATER_API int MOXUPDATER_CALL CheckForUpdates(UDINFO_DLLSAFE info);

/* CheckForUpdatesWithReason does what CheckForUpdates does and answers the same number; it
   also copies into reason the status text that the dialog would show after the same check, in
   the player's language as the dialog shows it (UTF-8); in English:
   "There are 2 new updates available!", the download's failure ("Could not connect to
   server." and the like), "The update list failed its signature check.", "The update list is
   older than the one already seen.", "The update list has expired.", "Invalid URL". At most
   size - 1 bytes are copied and a terminating zero follows; a longer text is cut. Nothing is
   written when reason is null or size is 0 or less. */
MOXUPDATER_API int MOXUPDATER_CALL CheckForUpdatesWithReason(UDINFO_DLLSAFE info, char* reason, int size);

/* CheckForUpdatesAsync runs the check of CheckForUpdatesWithReason on a thread of its own and
   returns at once: 0 when the check started, -1 when it did not (done is null, another
   asynchronous check is still running, or no thread could be had); then done is never called.
   A started check calls done exactly once, on the check's own thread (not the caller's), with
   the number CheckForUpdatesWithReason would answer and its status text (UTF-8, valid only
   during the call). The host's loop keeps turning meanwhile; done may start the next check.
   A library unloaded while a check runs stays loaded until the process ends, so the check
   finishes and done is still called. */
typedef void(MOXUPDATER_CALL* MoxCheckDone)(int count, const char* reason, void* context);
MOXUPDATER_API int MOXUPDATER_CALL CheckForUpdatesAsync(UDINFO_DLLSAFE info, MoxCheckDone done, void* context);

#ifdef __cplusplus
}
#endif

#endif
