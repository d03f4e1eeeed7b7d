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
    // After a failed attempt: true when no other updater holds the lock but it cannot be taken
    // (POSIX: the lock file cannot be made, e.g. a folder that is not empty in its place), so
    // waiting for it would not help. The event log says why, once per run.
    bool Unusable() const { return unusable; }

private:
    bool held = false;
    bool unusable = false;
    intptr_t handle = -1;
};

// The key's lock name: the same for every spelling of one key (case, separators).
std::string UpdaterLockName(const std::string& registryKey);
