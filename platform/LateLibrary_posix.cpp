// Shared libraries opened on first use, through dlopen.
#include "platform/LateLibrary.h"

#include <dlfcn.h>

// Tries the names in order with dlopen; RTLD_NOW resolves every function at load, so a library
// lacking one is passed over here.
void* OpenFirstLibrary(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    return nullptr;
}

void* LibraryCall(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

std::string LibraryFailure(const char* fallback) {
    // dlerror clears its message on reading, so it is called once and kept.
    const char* why = dlerror();
    return why ? why : fallback;
}
