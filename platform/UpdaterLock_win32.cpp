// The updater lock on Windows: a named mutex in the session's namespace.
#include "platform/EventLog.h"
#include "platform/UpdaterLock.h"

#include <atomic>

#include <windows.h>

bool UpdaterLock::TryAcquire(const std::string& registryKey) {
    if (held) return true;
    unusable = false;
    std::string name = "Local\\" + UpdaterLockName(registryKey);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex) {
        // Another kind of object holds the name, or one this user may not open: no updater to wait for.
        DWORD error = GetLastError();
        unusable = true;
        static std::atomic<bool> told(false);
        if (!told.exchange(true)) LogEvent("updater lock " + name + " cannot be made: error " + std::to_string(error));
        return false;
    }
    // An abandoned mutex is ours now: its holder died, and the journal tells what it left.
    DWORD rc = WaitForSingleObject(mutex, 0);
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return false;
    }
    handle = reinterpret_cast<intptr_t>(mutex);
    held = true;
    return true;
}

void UpdaterLock::Release() {
    if (!held) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle = -1;
    held = false;
}
