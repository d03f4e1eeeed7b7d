// The package digest for catalogs and entries: the crypto layer's SHA-256 of the whole file.
#include "tools/updtool/UpdTool.h"

#include "crypto/Sha256.h"

bool FileSha256Hex(const std::string& path, std::string& hex) {
    uint64_t bytes = 0;
    return Sha256File(path, hex, bytes);
}
