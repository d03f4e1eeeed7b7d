// Fuzz harness: the catalog reader; every record it keeps names a plain file inside the download folder,
// and embedded signature lines that are taken add nothing to what it reads.
#include "MoxDepot/Utilities.h"
#include "catalog/Catalog.h"
#include "crypto/SignedCatalog.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <vector>

namespace {

// Both callbacks work on the same vector, so the lookup by id sees the records kept so far in this
// read. The records come back as raw pointers that the caller must delete.
std::vector<TUDRecord*> Read(const std::string& path, const std::string& folder) {
    std::vector<TUDRecord*> records;
    ReadCatalog(
            path, folder,
            [&](int id) -> TUDRecord* {
                for (TUDRecord* r : records)
                    if (r->id == id) return r;
                return nullptr;
            },
            [&](TUDRecord* r) { records.push_back(r); });
    return records;
}

// Flattens the records to one line each, in the order they were kept, so two reads compare equal
// only if order and listed fields agree. Status and packagePath are not part of the text.
std::string Describe(const std::vector<TUDRecord*>& records) {
    std::string text;
    for (const TUDRecord* r : records) {
        text += std::to_string(r->id) + "|" + r->name + "|" + r->description + "|" + r->url + "|" + r->sizeText + "|" +
                r->sha256 + "|" + std::to_string(r->bytes) + "|" + r->patchUrl + "|";
        for (int32_t id : r->requires) text += std::to_string(id) + ",";
        text += "\n";
    }
    return text;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    std::string path = fuzz::WriteInput(data, size, "catalog.txt");
    // The closing slash matters to the prefix check below: without it, a sibling such as
    // "downloads2/x" would pass as inside.
    const std::string folder = fuzz::Scratch() + "downloads/";
    std::vector<TUDRecord*> records = Read(path, folder);
    EmbeddedSignature embedded;
    std::string problem;
    if (FindEmbeddedSignature(path, embedded, problem) == EMBEDDED_FOUND) {
        // What the signature covers reads as the whole file does.
        std::vector<TUDRecord*> covered =
                Read(fuzz::WriteInput(data, static_cast<size_t>(embedded.signedBytes), "covered.txt"), folder);
        if (Describe(covered) != Describe(records)) std::abort();
        for (TUDRecord* r : covered) delete r;
    }
    for (TUDRecord* r : records) {
        if (r->packagePath.compare(0, folder.size(), folder) != 0) std::abort();
        std::string name = r->packagePath.substr(folder.size());
        // A failed record is excused from the plain-name rule, but not from the folder prefix
        // above. For the rest, a path like "downloads/a/b" leaves "a/b", and its separator aborts
        // the run.
        if (r->status != STATUS_FAILED &&
            (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
             IsReservedDeviceName(name)))
            std::abort();
        delete r;
    }
    return 0;
}
