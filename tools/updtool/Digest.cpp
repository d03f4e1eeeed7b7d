// The package digest for catalogs: the SHA-256 of the crypto layer, once that layer is in the tree.
#include "tools/updtool/UpdTool.h"

// Until then no digest: catalog entries go without sha256: and bytes:.
bool FileSha256Hex(const std::string& path, std::string& hex) {
    hex.clear();
    return true;
}
