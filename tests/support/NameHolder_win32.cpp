// An event under the name of the lock's mutex, in the session's namespace.
#include "tests/support/NameHolder.h"

#include <windows.h>

NameHolder::~NameHolder() {
    if (handle) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool NameHolder::Hold(const std::string& lockName) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, ("Local\\" + lockName).c_str());
    if (!event) return false;
    handle = reinterpret_cast<intptr_t>(event);
    return true;
}
