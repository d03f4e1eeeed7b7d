// Fuzz harness: the installed-updates store reader over any stored text.
#include "MoxDepot/RegistryKey.h"
#include "catalog/InstalledStore.h"
#include "platform/RegistryStore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <memory>
#include <vector>

// Stores the input as the installed-updates value under a scratch root and reads it back; no
// result is compared, so only a crash fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool rooted = [] {
        SetRegistryStoreRoot(fuzz::Scratch() + "store");
        return true;
    }();
    (void)rooted;
    const std::string key = "Software/MoxFuzz";
    RegistryKey(key, RegistryRoot::LocalMachine)
            .SetString("InstalledUpdates", std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::unique_ptr<TUDRecord>> records;
    // The lookup finds nothing, so a repeated id never meets its earlier record.
    ReadInstalledStore(
            key, [](int) { return nullptr; }, [&](TUDRecord* r) { records.emplace_back(r); });
    return 0;
}
