// Fuzz harness: the catalog reader; every record it keeps names a plain file inside the download folder.
#include "MoxDepot/Utilities.h"
#include "catalog/Catalog.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <vector>

// Writes the input out as a catalog, lets ReadCatalog find and add records through two callbacks
// sharing one vector, then aborts if a kept record's package path breaks the rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    std::string path = fuzz::WriteInput(data, size, "catalog.txt");
    const std::string folder = fuzz::Scratch() + "downloads/";
    std::vector<TUDRecord*> records;
    ReadCatalog(
            path, folder,
            [&](int id) -> TUDRecord* {
                for (TUDRecord* r : records)
                    if (r->id == id) return r;
                return nullptr;
            },
            [&](TUDRecord* r) { records.push_back(r); });
    for (TUDRecord* r : records) {
        if (r->packagePath.compare(0, folder.size(), folder) != 0) std::abort();
        std::string name = r->packagePath.substr(folder.size());
        // A failed record may keep an unusable name, but its path must still have passed the
        // folder check above.
        if (r->status != STATUS_FAILED &&
            (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
             IsReservedDeviceName(name)))
            std::abort();
        // The add callback stored raw pointers, so they are freed here.
        delete r;
    }
    return 0;
}
