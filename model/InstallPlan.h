// InstallPlan: what one update's install takes, decided once by the engine and read, never rewritten, by every step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One way to an update's package: the full package, or a patch of the installed files.
struct PlanSource {
    bool patch = false;
    std::string url;
    std::string packagePath;   // where the whole package lands in the download folder
    std::string partialPath;   // where a cut transfer of it waits for its resume
    // What the bytes must be, as the list names them: SHA-256 (hex; empty: not named) and length
    // (-1: not named).
    std::string sha256;
    int64_t bytes = -1;
    // Nothing already in the download folder stands for its payload, which is written where
    // only the updater writes (InstallPlan::payloadFolder): under the key, or with a digest.
    bool strict = false;
};

struct InstallPlan {
    int32_t id = -1;   // the update the list offers: a package of any other id is refused
    std::string name;
    // Tried in order: a patch first when the list offers one that was not tried in this run.
    std::vector<PlanSource> sources;
    std::string downloadFolder;
    std::string installFolder;
    // Where strict payloads are written, each in a folder of its own (`<name>.part-XXXXXXXX/`):
    // beside the store, where only whoever installs updates may write. Empty: no such folder
    // could be had, and the download folder serves as before.
    std::string payloadFolder;
    // The download folder's cache of installed files' digests, which a patch's old files are
    // checked through.
    std::string hashCachePath;
};
