// Fuzz harness: ZipExtractor on any bytes; nothing may be written outside the destination folder.
#include "installer/ZipExtractor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The extractor's lines would drown the fuzzer's own.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    ZipExtractor::SetThreadLimit(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    std::string archive = fuzz::WriteInput(data, size, "input.zip");
    const std::string destination = fuzz::Scratch() + "box/inner/";
    std::filesystem::create_directories(destination);
    ZipExtractor extractor;
    extractor.Extract(MoxStr(archive.c_str()), MoxStr(destination.c_str()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::Scratch())) {
        std::string p = entry.path().string();
        if (p == archive || p + "/" == fuzz::Scratch() + "box/" || p + "/" == destination) continue;
        if (p.compare(0, destination.size(), destination) != 0) std::abort();
    }
    return 0;
}
