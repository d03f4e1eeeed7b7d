// Unpacks one archive with ZipExtractor: zip_bench ARCHIVE DESTINATION/ (lines go to stdout).
#include "installer/ZipExtractor.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_bench ARCHIVE DESTINATION/\n");
        return 2;
    }
    ZipExtractor extractor;
    bool opened = extractor.Extract(MoxStr(argv[1]), MoxStr(argv[2]));
    return opened && extractor.AllWritten() ? 0 : 1;
}
