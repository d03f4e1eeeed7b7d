// A host whose own open and opendir throw for one folder: every export of the library logs what was thrown and returns.
//
// dll_throwing_host WORK_FOLDER
// The program exports open and opendir, so the library's calls reach them before the C
// library's. Below WORK_FOLDER/throw-here (the store root, the download and install folders)
// they throw on the calling thread, deep inside the updater: the lock of Configure, the scan of
// the download folder. The host must go on after each call.
#include "MoxUpdater/PromptUpdater.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

pthread_t mainThread;
std::atomic<int> thrown{0};

// Only the host's own thread throws: a worker's exception would end any program.
void ThrowWithin(const char* path) {
    if (path && std::strstr(path, "/throw-here") && pthread_equal(pthread_self(), mainThread)) {
        ++thrown;
        throw std::runtime_error(std::string("thrown inside the updater at ") + path);
    }
}

std::string Log(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}   // namespace

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    ThrowWithin(path);
    static auto next = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* path) {
    ThrowWithin(path);
    static auto next = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    return next(path);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dll_throwing_host WORK_FOLDER\n");
        return 2;
    }
    mainThread = pthread_self();
    const std::string work = argv[1], inside = work + "/throw-here/";
    mkdir(work.c_str(), 0755);
    mkdir(inside.c_str(), 0755);
    const std::string catalog = work + "/catalog.cat", log = work + "/library.log";
    if (FILE* f = std::fopen(catalog.c_str(), "w")) {
        std::fputs("{\nID: 1\nname: \"Host update\"\nurl: http://127.0.0.1:1/none.upd\n}\n", f);
        std::fclose(f);
    }
    std::remove(log.c_str());
    setenv("MOXUPDATER_LOG", log.c_str(), 1);
    setenv("XDG_DATA_HOME", (inside + "store").c_str(), 1);   // the store and its lock
    unsetenv("DISPLAY");
    const std::string url = "file://" + catalog, downloads = inside + "downloads/", game = inside + "game/";
    UDINFO_DLLSAFE info = {"Throwing", url.c_str(), downloads.c_str(), "Software/MoxUpdaterTests/Throwing",
                           game.c_str()};

    int failures = 0;
    auto expect = [&failures](bool good, const char* what) {
        std::printf("%s: %s\n", good ? "ok" : "FAIL", what);
        if (!good) ++failures;
    };
    int before = thrown;
    PromptUpdater(info);
    expect(thrown > before, "PromptUpdater met an exception inside");
    before = thrown;
    expect(CheckForUpdates(info) == -1, "CheckForUpdates answers -1");
    expect(thrown > before, "CheckForUpdates met an exception inside");
    char reason[128] = "unchanged";
    before = thrown;
    expect(CheckForUpdatesWithReason(info, reason, sizeof reason) == -1, "CheckForUpdatesWithReason answers -1");
    expect(thrown > before && std::strcmp(reason, "unchanged") != 0, "CheckForUpdatesWithReason gives a reason");
    const std::string logged = Log(log);
    expect(logged.find("PromptUpdater: stopped by an exception: thrown inside the updater") != std::string::npos,
           "the log names the exception of PromptUpdater");
    expect(logged.find("CheckForUpdates: stopped by an exception: thrown inside the updater") != std::string::npos,
           "the log names the exception of CheckForUpdates");
    std::printf("the host goes on after %d exceptions inside\n", thrown.load());
    return failures == 0 ? 0 : 1;
}
