// Terminal checks on Windows: only a console handle counts; the CRT's isatty also says yes for NUL.
#include "tools/updater/Terminal.h"

#include <windows.h>

#include <cstdlib>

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

namespace {
UINT savedOutputPage = 0;
void RestoreOutputPage() { SetConsoleOutputCP(savedOutputPage); }
}   // namespace

void ShowUtf8OnTerminal() {
    if (savedOutputPage || !(OutputIsTerminal(false) || OutputIsTerminal(true))) return;
    savedOutputPage = GetConsoleOutputCP();
    if (savedOutputPage && SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputPage);
}
