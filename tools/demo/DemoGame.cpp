// The demo game: loads the updater library by name, calls PromptUpdater, and goes on afterwards.
//
// demogame [--library PATH] [--times N] NAME CATALOG_URL DOWNLOAD_FOLDER REGISTRY_KEY INSTALL_FOLDER
// The library defaults to MoxUpdater.dll / libMoxUpdater.so beside the program.
#include "MoxUpdater/PromptUpdater.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// What an MSVC-built game imports: the function's decorated name, __cdecl.
const char* const kEntryName = "?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z";
const char* const kLibraryName = "MoxUpdater.dll";
using PromptUpdaterFn = void(__cdecl*)(UDINFO_DLLSAFE);
#else
// Itanium C++ mangling: each name is preceded by its length, 13 for PromptUpdater and 14 for
// UDINFO_DLLSAFE. Renaming either one changes this string, and dlsym then finds nothing.
const char* const kEntryName = "_Z13PromptUpdater14UDINFO_DLLSAFE";
const char* const kLibraryName = "libMoxUpdater.so";
using PromptUpdaterFn = void (*)(UDINFO_DLLSAFE);
#endif

// Returns the folder with its trailing separator, or an empty string on failure. main then passes
// the bare library name, which leaves the search to the system loader.
std::string ProgramFolder() {
    char path[4096] = {};
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A return value equal to the buffer size means the path was cut short, so it counts as a
    // failure too.
    if (n == 0 || n >= sizeof path) return std::string();
#else
    // readlink writes no terminator, so one byte is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
#endif
    std::string p(path);
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// On failure returns null with the reason in error. The module handle is never closed on success,
// because the returned pointer is valid only while the library stays loaded.
PromptUpdaterFn LoadEntry(const std::string& library, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library.c_str());
    if (!module) {
        error = "cannot load " + library + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<PromptUpdaterFn>(reinterpret_cast<void*>(GetProcAddress(module, kEntryName)));
#else
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<PromptUpdaterFn>(dlsym(module, kEntryName));
#endif
    if (!entry) error = std::string(library) + " has no " + kEntryName;
    return entry;
}

const char* const kUsage =
        "usage: demogame [--library PATH] [--times N] NAME CATALOG_URL DOWNLOAD_FOLDER "
        "REGISTRY_KEY INSTALL_FOLDER\n"
        "       demogame --help | --version\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}   // namespace

int main(int argc, char** argv) {
    std::string library = ProgramFolder() + kLibraryName;
    int times = 1;
    int i = 1;
    // Options must come before the positional arguments. An option that lacks its value falls
    // through to Usage().
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("demogame %s\n", MOX_VERSION);
            return 0;
        } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc) {
            times = std::atoi(argv[++i]);
            // atoi gives 0 for text that is not a number, so that is refused here as well.
            if (times < 1) return Usage();
        } else {
            return Usage();
        }
    }
    // With "--times 2" and five names, argc is 8 and i stops at 3, leaving 5.
    if (argc - i != 5) return Usage();

    std::string error;
    PromptUpdaterFn promptUpdater = LoadEntry(library, error);
    if (!promptUpdater) {
        std::fprintf(stderr, "demogame: %s\n", error.c_str());
        return 1;
    }

    UDINFO_DLLSAFE info;
    info.programName = argv[i];
    info.catalogUrl = argv[i + 1];
    info.downloadFolder = argv[i + 2];
    info.registryKey = argv[i + 3];
    info.installFolder = argv[i + 4];
    for (int call = 1; call <= times; ++call) {
        std::printf("demogame: calling PromptUpdater (%d of %d)\n", call, times);
        // Redirected output is usually buffered, so flushing puts this line out before the library
        // runs, even if the call never returns.
        std::fflush(stdout);
        promptUpdater(info);
        std::printf("demogame: PromptUpdater returned (%d of %d)\n", call, times);
        std::fflush(stdout);
    }
    std::printf("demogame: the game goes on\n");
    return 0;
}
