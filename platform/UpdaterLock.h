// One updater at a time per registry key, across processes: a lock named from the key.
#pragma once

#include <cstdint>
#include <string>

class UpdaterLock {
public:
    UpdaterLock() = default;
    ~UpdaterLock() { Release(); }
    UpdaterLock(const UpdaterLock&) = delete;
    UpdaterLock& operator=(const UpdaterLock&) = delete;

    // One attempt, without waiting; true when this object holds the lock of the key. Windows:
    // a named mutex in the session's namespace (held by the calling thread). POSIX: an
    // advisory lock on a file in the store root. A holder that died gives the lock up.
    bool TryAcquire(const std::string& registryKey);
    void Release();

private:
    bool held = false;
    intptr_t handle = -1;
};

// The key's lock name: the same for every spelling of one key (case, separators).
std::string UpdaterLockName(const std::string& registryKey);
