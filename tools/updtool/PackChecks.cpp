// The pack command's refusals: packages whose fields no updater could act on.
#include "tools/updtool/UpdTool.h"

#include "model/TUDRecord.h"
#include "platform/PlainText.h"

#include "installer/ZipExtractor.h"

#include <cstdio>
#include <cstring>

// Decides whether a package may be packed and words the reason when it may not. PackRefusal judges
// the plain fields and UnzipRefusal the archive bytes at a given start and length; both return an
// empty string for acceptance, so callers test empty(). Refused prints such a text and returns an
// exit code that a command can hand straight back.
std::string PackRefusal(int32_t id, const std::vector<int32_t>& requires, int32_t installType,
                        const std::string& destination) {
    if (installType < INSTALL_MOVE || installType > INSTALL_SELF)
        return "the install type " + std::to_string(installType) +
               " does nothing; use move (1), run (2), unzip (3) or self (4)";
    for (int32_t required : requires) {
        if (required == id)
            return "the package requires its own id " + std::to_string(id) + "; it could never be selected";
    }
    // The installer replaces the placeholder only when it is spelt exactly; anything else becomes
    // a folder of that literal name.
    const size_t length = std::strlen(INSTALLDIR_PLACEHOLDER);
    // Looks at each '<' in turn: one at index 0 passes when the exact placeholder starts there, a
    // later one is refused, so "a<b" fails with at = 1.
    for (size_t at = destination.find('<'); at != std::string::npos; at = destination.find('<', at + 1)) {
        if (at != 0 || destination.compare(0, length, INSTALLDIR_PLACEHOLDER) != 0)
            return "the destination " + destination + " holds a placeholder other than " + INSTALLDIR_PLACEHOLDER +
                   " at its start (write it exactly, in capitals)";
    }
    return std::string();
}

std::string UnzipRefusal(const std::string& path, uint64_t start, uint64_t length) {
    if (!ZipExtractor::IsArchive(path, start, length)) return "is not a zip archive; an unzip package needs one";
    std::string why = ZipExtractor::Refusal(path, start, length);
    return why.empty() ? why : "cannot be unzipped by the updater: " + why;
}

int Refused(const std::string& message) {
    std::fprintf(stderr, "updtool: %s\n", EscapeControls(message).c_str());
    return EXIT_USAGE;
}
