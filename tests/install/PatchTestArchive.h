// Patch archives for the installer's and the engine's tests, from bytes in memory, written by the
// library's writer (installer/PatchWriter.cpp) fast and with fields a test may spoil.
#pragma once

#include "crypto/Sha256.h"
#include "installer/PatchArchive.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace patchtest {

inline std::string Hex(const std::string& bytes) {
    Sha256 sum;
    sum.Update(bytes.data(), bytes.size());
    return sum.FinalHex();
}

struct Change {
    std::string path;
    std::string oldBytes;   // empty with whole
    std::string newBytes;
    bool whole = false;
};

// The archive of the changes, compressed fast; tweak may spoil its index fields, fileCount the
// count its header states, by choose how patches are made. The files it is made from live below the run's scratch folder only
// while it is written.
inline std::string MakeArchive(const std::vector<Change>& changes,
                               const std::function<void(PatchFile&)>& tweak = nullptr, uint32_t fileCount = 0,
                               PatchWriting::By by = PatchWriting::kBest) {
    static int made = 0;
    const std::string folder = RunScratch() + "patch-archive-" + std::to_string(++made) + "/";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    std::vector<PatchPlanned> plan;
    std::string problem;
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        const std::string oldPath = folder + "old-" + std::to_string(i), newPath = folder + "new-" + std::to_string(i);
        if (!c.whole) WriteFileBytes(oldPath, c.oldBytes);
        WriteFileBytes(newPath, c.newBytes);
        plan.emplace_back();
        if (!PlanPatchFile(c.path, c.whole ? std::string() : oldPath, newPath, plan.back(), problem))
            throw std::runtime_error(problem);
    }
    PatchWriting how;
    how.level = 1;
    how.differenceLevel = 3;
    how.by = by;
    how.tweak = tweak;
    how.fileCount = fileCount;
    const bool written = WritePatchArchive(plan, folder + "archive.patch", problem, how);
    const std::string bytes = written ? ReadFileBytes(folder + "archive.patch") : std::string();
    RemoveTree(folder);
    if (!written) throw std::runtime_error(problem);
    return bytes;
}

}   // namespace patchtest
