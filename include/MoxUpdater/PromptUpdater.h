// The updater library's public interface for host programs.
#pragma once

// Five texts owned by the host; a null pointer counts as an empty text.
struct UDINFO_DLLSAFE {
    const char* programName;
    const char* catalogUrl;
    const char* downloadFolder;
    const char* registryKey;
    const char* installFolder;
};

#if defined(_WIN32)
#  if defined(MOXUPDATER_BUILDING)
#    define MOXUPDATER_API
#  else
#    define MOXUPDATER_API __declspec(dllimport)
#  endif
#else
#  define MOXUPDATER_API __attribute__((visibility("default")))
#endif

// Shows the modal updater dialog and returns when the user closes it.
MOXUPDATER_API void PromptUpdater(UDINFO_DLLSAFE info);
