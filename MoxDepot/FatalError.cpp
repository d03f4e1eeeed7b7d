// The library's fatal and program error reports: a stop box, then the process ends with code 1.
#include "MoxDepot/FatalError.h"

#include "platform/MessageBox.h"

#include <cstdlib>

void FatalError(const char* message, const char* module, int line) {
    // The module and line stay out of the box: the user can do nothing with them.
    (void)module;
    (void)line;
    ShowDesktopMessageBox(message ? message : "", "Fatal Error", MB_BUTTONS_OK, MB_ICON_STOP);
    std::exit(1);
}

void ProgramError(const char* message) {
    ShowDesktopMessageBox(message ? message : "", "Program Error", MB_BUTTONS_OK, MB_ICON_STOP);
    std::exit(1);
}
