// digest_bench: the SHA-256 of a file as the updater checks a package; prints microseconds and digest.
#include "crypto/Sha256.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: digest_bench FILE\n");
        return 2;
    }
    std::string hex;
    uint64_t bytes = 0;
    // The operation alone: loading the program's shared libraries is no part of it.
    auto start = std::chrono::steady_clock::now();
    if (!Sha256File(argv[1], hex, bytes)) {
        std::fprintf(stderr, "digest_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    long long micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld %s\n", micros, hex.c_str());
    return 0;
}
