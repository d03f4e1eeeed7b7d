// Fuzz harness: a patch archive of any bytes applied to a small destination; nothing may be
// written outside it, and a refused or failed archive leaves it exactly as it was. The seeds hold
// a patch by prefix and one by difference (make-seeds.sh), so both decoders are spoilt.
#include "installer/Journal.h"
#include "installer/PatchArchive.h"
#include "installer/StagedInstall.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace {

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            files[entry.path().string()] = "<folder>";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    std::string archive = fuzz::WriteInput(data, size, "input.patch");
    const std::string destination = fuzz::Scratch() + "box/inner/";
    std::filesystem::create_directories(destination + "maps");
    std::ofstream(destination + "maps/top.txt") << "road\n";
    std::ofstream(destination + "readme.txt") << "Read me first.\n";
    const auto before = Snapshot(fuzz::Scratch() + "box/");
    PatchIndex index;
    std::string problem;
    bool applied = false;
    {
        StagedInstall staging(JournalPathIn(fuzz::Scratch(), std::string()), FreshJournalKey(), 1, 0);
        staging.AddDestination(destination);
        if (ReadPatchIndex(archive, index, problem)) {
            OldFilesMatch(index, destination, problem);
            applied = ApplyPatchArchive(archive, index, destination, staging, problem) && staging.PutInPlace();
        }
        staging.RollBack();   // what was put in place goes back: the folder is as it was
    }
    (void)applied;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::Scratch())) {
        std::string p = entry.path().string();
        if (p == archive || p + "/" == fuzz::Scratch() + "box/" || p + "/" == destination) continue;
        if (p.compare(0, destination.size(), destination) != 0 && p.find(".journal") == std::string::npos) std::abort();
    }
    if (Snapshot(fuzz::Scratch() + "box/") != before) std::abort();
    return 0;
}
