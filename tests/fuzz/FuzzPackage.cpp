// Fuzz harness: OpenPackage on any bytes, for a listed and a found package (nothing may land outside the
// download folder), and the package stream, which must read the same in any block sizes.
#include "installer/Package.h"
#include "installer/PackageStream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Checks package reading in two ways. The input is first streamed whole, then in blocks of 1 and 7
// bytes, and results that differ in verdict, fields or payload figures abort. OpenPackage then
// runs on a file of the same bytes, once per starting status, and the scratch tree is searched for
// strays.
PackageRead ReadInBlocks(const uint8_t* data, size_t size, size_t block) {
    PackageStream stream([](const PackageFields&, uint64_t, uint32_t) {
        PayloadWanted wanted;
        // Asks for the payload checksum, so that payloadCrc is part of the comparison.
        wanted.sum = true;
        return wanted;
    });
    // The last block may be short: 10 bytes in blocks of 7 are fed as 7, then 3. A block of 0
    // would never advance.
    for (size_t at = 0; at < size; at += block) stream.Feed(data + at, std::min(block, size - at));
    return stream.End();
}

bool Same(const PackageRead& a, const PackageRead& b) {
    const PackageFields& f = a.fields;
    const PackageFields& g = b.fields;
    return a.verdict == b.verdict && a.payloadMet == b.payloadMet && a.payloadOffset == b.payloadOffset &&
           a.payloadLength == b.payloadLength && a.payloadBytes == b.payloadBytes && a.payloadCrc == b.payloadCrc &&
           a.bytes == b.bytes && f.name == g.name && f.description == g.description && f.destination == g.destination &&
           f.sizeText == g.sizeText && f.storedFileName == g.storedFileName && f.id == g.id &&
           f.installType == g.installType && f.crc == g.crc && f.requires == g.requires;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SilenceBoxes();
    const PackageRead whole = ReadInBlocks(data, size, size ? size : 1);
    if (!Same(whole, ReadInBlocks(data, size, 1)) || !Same(whole, ReadInBlocks(data, size, 7))) std::abort();
    for (int status : {STATUS_AVAILABLE, STATUS_DOWNLOADED}) {
        fuzz::EmptyScratch();
        std::string downloads = fuzz::Scratch() + "downloads/";
        std::filesystem::create_directories(downloads);
        std::string path = fuzz::WriteInput(data, size, "downloads/input.upd");
        TUDRecord record(status);
        record.id = status == STATUS_AVAILABLE ? 3 : -1;
        // The install folder lies outside downloads, so anything created there trips the check
        // below.
        OpenPackage(record, path, PackageFolders{downloads, fuzz::Scratch() + "install/"});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::Scratch())) {
            std::string p = entry.path().string();
            // The walk also yields the downloads folder itself, without its trailing slash, hence
            // the first comparison.
            if (p + "/" != downloads && p.compare(0, downloads.size(), downloads) != 0) std::abort();
        }
        if (status == STATUS_AVAILABLE && record.id != 3) std::abort();   // the list's id stays
    }
    return 0;
}
