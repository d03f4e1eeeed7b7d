// A host game of its own: no header or library of ours; it knows PromptUpdater by its names only.
//
// dll_host LIBRARY NAME CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER
// Calls the MSVC-named export, then the cross compiler's one, unloads the library and goes on.
#include <windows.h>

#include <cstdio>

struct HostSettings {   // laid out as the library's UDINFO_DLLSAFE: five text pointers
    const char* programName;
    const char* catalogUrl;
    const char* downloadFolder;
    const char* registryKey;
    const char* installFolder;
};
typedef void(__cdecl* PromptUpdaterEntry)(HostSettings);

// A crash must end the host with a failing status (see the driver).
LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "dll_host: crash 0x%08lX at %p\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ExitOnCrash);
    if (argc != 7) {
        std::fprintf(stderr, "usage: dll_host LIBRARY NAME CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (!library) {
        std::fprintf(stderr, "dll_host: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 3;
    }
    const char* names[] = {"?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z", "_Z13PromptUpdater14UDINFO_DLLSAFE"};
    PromptUpdaterEntry entries[2];
    for (int i = 0; i < 2; ++i) {
        entries[i] = reinterpret_cast<PromptUpdaterEntry>(reinterpret_cast<void*>(GetProcAddress(library, names[i])));
        if (!entries[i]) {
            std::fprintf(stderr, "dll_host: no export %s\n", names[i]);
            return 4;
        }
    }
    HostSettings settings = {argv[2], argv[3], argv[4], argv[5], argv[6]};
    for (int i = 0; i < 2; ++i) {
        std::printf("dll_host: calling %s\n", names[i]);
        std::fflush(stdout);
        entries[i](settings);
        std::printf("dll_host: returned\n");
        std::fflush(stdout);
    }
    // The library may be unloaded right after the call: nothing of it may still run.
    FreeLibrary(library);
    Sleep(200);
    std::printf("dll_host: the game goes on\n");
    return 0;
}
