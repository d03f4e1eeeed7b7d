// A named system object that is not the updater's, holding the name of a key's lock.
#pragma once

#include <cstdint>
#include <string>

class NameHolder {
public:
    NameHolder() = default;
    ~NameHolder();
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;

    // Windows: an event named as the lock's mutex would be. False where locks have no such
    // names (POSIX locks a file).
    bool Hold(const std::string& lockName);

private:
    intptr_t handle = 0;
};
