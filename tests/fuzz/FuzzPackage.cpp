// Fuzz harness: OpenPackage on any bytes, for a listed and a found package; nothing may land outside the download folder.
#include "installer/Package.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SilenceBoxes();
    for (int status : {STATUS_AVAILABLE, STATUS_DOWNLOADED}) {
        fuzz::EmptyScratch();
        std::string downloads = fuzz::Scratch() + "downloads/";
        std::filesystem::create_directories(downloads);
        std::string path = fuzz::WriteInput(data, size, "downloads/input.upd");
        TUDRecord record(status);
        record.id = status == STATUS_AVAILABLE ? 3 : -1;
        OpenPackage(record, path, PackageFolders{downloads, fuzz::Scratch() + "install/"});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::Scratch())) {
            std::string p = entry.path().string();
            if (p + "/" != downloads && p.compare(0, downloads.size(), downloads) != 0) std::abort();
        }
        if (status == STATUS_AVAILABLE && record.id != 3) std::abort();   // the list's id stays
    }
    return 0;
}
