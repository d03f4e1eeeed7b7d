// Applies a patch archive to a folder the way a type-5 install does (staged, checked, put in
// place, committed): a whole process for bench/patch.sh to time and to measure.
#include "installer/Journal.h"
#include "installer/PatchArchive.h"
#include "installer/StagedInstall.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: patch_apply_bench ARCHIVE FOLDER/\n");
        return 2;
    }
    const std::string archive = argv[1], folder = argv[2];
    PatchIndex index;
    std::string problem;
    StagedInstall staging(JournalPathIn(folder, std::string()), FreshJournalKey(), 1, 0);
    staging.AddDestination(folder);   // there already: nothing to make
    if (!ReadPatchIndex(archive, index, problem) || !ApplyPatchArchive(archive, index, folder, staging, problem) ||
        !staging.PutInPlace()) {
        std::fprintf(stderr, "patch_apply_bench: %s\n", problem.c_str());
        return 1;
    }
    staging.Commit();
    return 0;
}
