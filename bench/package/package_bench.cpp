// package_bench: runs one package operation on real files so that bench/package.sh can time it.
#include "engine/TUDRecord.h"
#include "engine/UpdateEngine.h"
#include "installer/Package.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crc" && argc == 3) {
        uint32_t crc = 0;
        if (!ComputeFileCrc(argv[2], crc)) {
            std::fprintf(stderr, "package_bench: cannot read %s\n", argv[2]);
            return 1;
        }
        std::printf("0x%08X\n", static_cast<unsigned>(crc));
        return 0;
    }
    if (mode == "open" && argc == 4) {
        // Extracts the payload into FOLDER and checks it, as the download folder scan does.
        UpdateEngine engine(nullptr);
        engine.downloadFolder = argv[3];
        if (engine.downloadFolder.back() != '/') engine.downloadFolder += '/';
        engine.installFolder = engine.downloadFolder;
        TUDRecord record(STATUS_DOWNLOADED, &engine);
        record.OpenPackage(argv[2]);
        if (record.status != STATUS_DOWNLOADED) {
            std::fprintf(stderr, "package_bench: %s did not open: %s\n", argv[2], record.description.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: package_bench crc FILE | package_bench open PACKAGE FOLDER\n");
    return 2;
}
