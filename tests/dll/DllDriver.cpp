// Drives dll_host under Wine: waits for each updater dialog, checks it, closes it with Esc.
//
// dll_driver HOST LIBRARY WORK_FOLDER
// The catalog in WORK_FOLDER offers one update, so each dialog must show exactly one row.
#include "tests/winui/UserInput.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes a one-entry catalog, starts the host on it and steers the host's two updater dialogs from
// a separate process. For each dialog, main polls until the window exists, polls until its list is
// idle, counts the rows and posts Esc; the next round begins only once that window is gone.
// Afterwards the host must end by itself with code 0, and the log must hold one line per call. A
// failure while the host may still be running goes through Fail, which kills it.
const char* const kTitle = "DllHost Updater";

std::string Text(HWND window) {
    char buffer[512] = {};
    // The timeout keeps a hung dialog from blocking the driver; the zeroed buffer then yields an
    // empty string.
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    return buffer;
}

bool WaitFor(int ms, bool (*done)(void*), void* arg) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done(arg)) return true;
        Sleep(50);
    }
    // One last check, because the loop ends on a sleep and the condition may have come true during
    // it.
    return done(arg);
}

int Fail(const char* what, PROCESS_INFORMATION& host) {
    std::fprintf(stderr, "dll_driver: %s\n", what);
    TerminateProcess(host.hProcess, 99);
    return 1;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dll_driver HOST LIBRARY WORK_FOLDER\n");
        return 2;
    }
    std::string work = argv[3];
    CreateDirectoryA(work.c_str(), nullptr);
    std::string catalog = work + "/catalog.cat";
    if (FILE* f = std::fopen(catalog.c_str(), "w")) {
        std::fputs("{\nID: 1\nname: \"Dll host update\"\nurl: http://127.0.0.1:1/none.upd\nsize: \"1 KB\"\n}\n", f);
        std::fclose(f);
    }
    std::string command = std::string("\"") + argv[1] + "\" \"" + argv[2] + "\" DllHost \"file://" + catalog + "\" \"" +
                          work + "/downloads/\" Software/MoxUpdaterTests/DllHost \"" + work + "/game/\"";
    // The host inherits MOXUPDATER_LOG: the library logs its calls there.
    const std::string log = work + "/library.log";
    // Lines left by an earlier run would add to the count of 2 checked at the end.
    DeleteFileA(log.c_str());
    SetEnvironmentVariableA("MOXUPDATER_LOG", log.c_str());
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION host = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &host)) {
        std::fprintf(stderr, "dll_driver: cannot start %s\n", argv[1]);
        return 1;
    }

    for (int call = 1; call <= 2; ++call) {
        // Static because WaitFor takes a plain function pointer: its lambdas cannot capture, yet
        // they must set and read this handle.
        static HWND dialog;
        dialog = nullptr;
        if (!WaitFor(
                    20000, [](void*) { return (dialog = FindWindowA(nullptr, kTitle)) != nullptr; }, nullptr))
            return Fail("no updater dialog appeared", host);
        // The list has loaded once the third button reads "Done" again.
        if (!WaitFor(
                    20000, [](void*) { return Text(GetDlgItem(dialog, 1014)) == "Done"; }, nullptr))
            return Fail("the dialog never became idle", host);
        // This message carries no pointers, so it works across the process boundary.
        LRESULT rows = SendMessageA(GetDlgItem(dialog, 1000), LVM_GETITEMCOUNT, 0, 0);
        std::printf("dll_driver: call %d: \"%s\", %ld row(s), status \"%s\"\n", call, Text(dialog).c_str(),
                    static_cast<long>(rows), Text(GetDlgItem(dialog, 1006)).c_str());
        if (rows != 1) return Fail("expected exactly one row", host);

        PostKeyToFocus(dialog, VK_ESCAPE);   // Esc as a user presses it
        if (!WaitFor(
                    10000, [](void*) { return !IsWindow(dialog); }, nullptr))
            return Fail("Esc did not close the dialog", host);
    }
    if (WaitForSingleObject(host.hProcess, 20000) != WAIT_OBJECT_0) return Fail("the host did not end", host);
    // Starts at 1 so that a failed query counts as a failed host.
    DWORD code = 1;
    GetExitCodeProcess(host.hProcess, &code);
    std::printf("dll_driver: host ended with %lu\n", code);
    int logged = 0;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f))
            if (std::strstr(line, "Z PromptUpdater for DllHost")) ++logged;
        std::fclose(f);
    }
    // The host calls two exports and each must log once; a log that cannot be opened leaves 0 and
    // fails here too.
    if (logged != 2) {
        std::fprintf(stderr, "dll_driver: the library's log names %d calls, not 2\n", logged);
        return 1;
    }
    return code == 0 ? 0 : 1;
}
