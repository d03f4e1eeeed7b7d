// package_bench: times one package operation on real files and prints its microseconds.
#include "model/TUDRecord.h"
#include "installer/Package.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {
// The operation alone: loading the program's shared libraries is no part of it.
long long Micros(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}
}   // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crc" && argc == 3) {
        uint32_t crc = 0;
        auto start = std::chrono::steady_clock::now();
        if (!ComputeFileCrc(argv[2], crc)) {
            std::fprintf(stderr, "package_bench: cannot read %s\n", argv[2]);
            return 1;
        }
        std::printf("%lld\n", Micros(start));
        return 0;
    }
    if (mode == "open" && argc == 4) {
        // Extracts the payload into FOLDER and checks it, as the download folder scan does (its
        // form of OpenPackage, with nothing listed yet).
        PackageFolders folders;
        folders.downloadFolder = argv[3];
        if (folders.downloadFolder.back() != '/') folders.downloadFolder += '/';
        // Another folder: a move into the download folder itself would keep the payload staged.
        folders.installFolder = folders.downloadFolder + "installed/";
        TUDRecord record(STATUS_DOWNLOADED);
        auto start = std::chrono::steady_clock::now();
        OpenPackage(record, argv[2], folders, [](int) { return static_cast<TUDRecord*>(nullptr); });
        long long micros = Micros(start);
        if (record.status != STATUS_DOWNLOADED) {
            std::fprintf(stderr, "package_bench: %s did not open: %s\n", argv[2], record.description.c_str());
            return 1;
        }
        std::printf("%lld\n", micros);
        return 0;
    }
    std::fprintf(stderr, "usage: package_bench crc FILE | package_bench open PACKAGE FOLDER\n");
    return 2;
}
