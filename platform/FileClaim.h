// One writer at a time for a file that outlives its writer: a claim on the file itself, across processes.
#pragma once

#include <cstdint>
#include <string>

// A plain file held open with a claim that no other holder gets while this one lives, in this
// process or another; a holder that dies gives it up. POSIX: flock on the file. Windows: a
// lock on a byte far past any data, so other handles still read and write the data, and the
// file stays shared for renaming (the holder renames it into place while it holds it).
class FileClaim {
public:
    enum Outcome {
        CLAIM_TAKEN,
        CLAIM_HELD,   // another holder has it
        CLAIM_REFUSED,   // nothing usable at the name: a link, a folder, a file of several names or another user's (POSIX)
        CLAIM_FAILED   // the file is usable but the system will not lock it (a file system without locks)
    };

    FileClaim() = default;
    ~FileClaim() { Release(); }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Opens the file at path, made new (exclusively) when nothing is there, never through a link,
    // and claims it without waiting. Only the file the name gives once the claim is held counts.
    Outcome Take(const std::string& path);
    void Release();
    bool Held() const { return handle != -1; }
    // Whether the file was made by Take (it was not there before).
    bool Made() const { return made; }
    // The held file's length, and cutting it to none, through the claim's own handle.
    bool Size(uint64_t& bytes) const;
    bool Empty();

private:
    intptr_t handle = -1;
    bool made = false;
};
