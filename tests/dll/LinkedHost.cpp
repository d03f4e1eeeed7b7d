// A host that links the import library and the public header, as a game built with mingw would.
// Started without arguments it only proves that the loader resolves PromptUpdater.
#include "MoxUpdater/PromptUpdater.h"

#include <cstdio>

int main(int argc, char** argv) {
    void (*entry)(UDINFO_DLLSAFE) = &PromptUpdater;
    if (argc == 6) {
        UDINFO_DLLSAFE info = {argv[1], argv[2], argv[3], argv[4], argv[5]};
        entry(info);
    }
    std::printf("linked_host: PromptUpdater resolved\n");
    return entry ? 0 : 1;
}
