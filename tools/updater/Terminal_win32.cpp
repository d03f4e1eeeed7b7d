// Terminal checks on Windows: only a console handle counts; the CRT's isatty also says yes for NUL.
#include "tools/updater/Terminal.h"

#include <windows.h>

namespace {

bool IsConsole(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

}   // namespace

bool InputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool OutputIsTerminal(bool errorStream) { return IsConsole(errorStream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }
