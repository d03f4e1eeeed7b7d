// The dialog driver: messages to the dialog's controls, real mouse input for the list.
#include "tests/winui/DialogDriver.h"

#include "tests/support/TestSupport.h"

#include "tests/winui/Screenshot.h"
#include "tests/winui/UserInput.h"

#include <commctrl.h>

#include <cstdlib>

// Runs the updater library's prompt on a thread of its own, as a host game would, while the test
// thread works the resulting dialog from outside. HostThread loads the library, makes the call and
// leaves what it saw in its fields, which are complete once WaitReturned gives true. DialogDriver
// stores the window handle in Find, so that comes before the methods that read or operate the
// dialog. Those use window messages, or real input where focus and hit testing matter.
HostThread::HostThread(std::string library, std::vector<std::string> settings)
    : library(std::move(library)), settings(std::move(settings)) {
    // Taken before the resize, after which the list is never empty. The parameter of the same name
    // is already moved from, hence this->.
    nulls = this->settings.empty();
    // Main reads five entries by index: two settings gain three empty strings.
    this->settings.resize(5);
}

HostThread::~HostThread() {
    if (thread) {
        // Main works on this object's fields through a bare pointer, so the object must outlive
        // it.
        WaitForSingleObject(thread, 60000);
        CloseHandle(thread);
    }
}

bool HostThread::Start() {
    thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    return thread != nullptr;
}

bool HostThread::StartWithWindow(RECT r) {
    // Set before the thread exists, so Main sees both.
    withWindow = true;
    rect = r;
    return Start();
}

DWORD WINAPI HostThread::Main(void* p) {
    auto* self = static_cast<HostThread*>(p);
    HWND game = nullptr;
    if (self->withWindow) {
        const RECT& r = self->rect;
        // Made on this thread because activation and window messages belong to the creating
        // thread.
        game = CreateWindowExA(0, "Static", "Host game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(game);
        SetActiveWindow(game);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        self->window = game;
    }
    HMODULE module = LoadLibraryA(self->library.c_str());
    using Entry = void(__cdecl*)(HostSettings);
    auto entry = module ? reinterpret_cast<Entry>(reinterpret_cast<void*>(
                                  GetProcAddress(module, "?PromptUpdater@@YAXUUDINFO_DLLSAFE@@@Z")))
                        : nullptr;
    if (!entry) {
        self->error = "cannot load PromptUpdater from " + self->library;
    } else {
        // These pointers borrow from the settings strings, which stay unchanged during the call.
        HostSettings s = {self->settings[0].c_str(), self->settings[1].c_str(), self->settings[2].c_str(),
                          self->settings[3].c_str(), self->settings[4].c_str()};
        if (self->nulls) s = HostSettings{nullptr, nullptr, nullptr, nullptr, nullptr};
        entry(s);
    }
    if (game) {
        self->enabledAfter = IsWindowEnabled(game) != FALSE;
        // GetActiveWindow answers for the calling thread only, so this is asked here, and before
        // the window is destroyed.
        self->activeAfter = GetActiveWindow() == game;
        DestroyWindow(game);
    }
    // The game unloads the library right after the call.
    if (module) FreeLibrary(module);
    // Last, so a waiter that sees the flag finds the results written and the library released.
    InterlockedExchange(&self->returned, 1);
    return 0;
}

bool HostThread::Returned() const { return returned != 0; }

bool HostThread::WaitReturned(int ms) {
    return WaitUntil(ms, [&] { return Returned(); });
}

bool WaitUntil(int ms, const std::function<bool()>& done) {
    // Only the sleeps count towards ms: with 50, checks come at 0, 20 and 40, then a last one
    // after 60.
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

DialogDriver::~DialogDriver() {
    // Posted, so the destructor does not wait for the dialog to close.
    if (dialog && IsWindow(dialog)) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

bool DialogDriver::Find(const std::string& title, int ms) {
    return WaitUntil(
            ms, [&] { return (dialog = FindWindowA(nullptr, title.c_str())) != nullptr && IsWindowVisible(dialog); });
}

std::string DialogDriver::Text(int id) const {
    // A timeout leaves the zeroed buffer, so the result is then an empty string.
    char buffer[1024] = {};
    SendMessageTimeoutA(Control(id), WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                        5000, nullptr);
    return buffer;
}

int DialogDriver::Rows() const { return static_cast<int>(SendMessageA(Control(1000), LVM_GETITEMCOUNT, 0, 0)); }

std::string DialogDriver::Cell(int row, int column) const {
    char buffer[512] = {};
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    // List view messages carry a bare pointer to the item, which works because the dialog lives in
    // this process.
    SendMessageA(Control(1000), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

int DialogDriver::CellImage(int row, int column) const {
    LVITEMA item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iSubItem = column;
    if (!SendMessageA(Control(1000), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return item.iImage;
}

int DialogDriver::RowOf(const std::string& name) const {
    for (int r = 0; r < Rows(); ++r) {
        // With duplicate names the first row wins.
        if (Cell(r, 2) == name) return r;
    }
    return -1;
}

void DialogDriver::Click(int id) const {
    // Posted, so that a long handler (an install) does not hold up the test.
    PostMessageA(Control(id), BM_CLICK, 0, 0);
}

void DialogDriver::ClickCell(int row, int column) const {
    HWND list = Control(1000);
    RECT cell = {};
    // The message reads its input from the rectangle: top holds the column, left the kind of
    // bounds.
    cell.top = column;
    cell.left = LVIR_BOUNDS;
    SendMessageA(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
    // For column 0 the bounds span the whole row: if that is 0 to 400, the middle, 200, could hit
    // another column, so the click goes to 8.
    POINT pt = {column == 0 ? cell.left + 8 : (cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(list, &pt);
    SetForegroundWindow(dialog);
    LeftClickAt(pt);
    Sleep(100);
}

void DialogDriver::PressKey(WPARAM key) const { PostKeyToFocus(dialog, key); }

void DialogDriver::ClickButton(int id) const {
    RECT r = {};
    GetWindowRect(Control(id), &r);
    SetForegroundWindow(dialog);
    LeftClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    Sleep(100);
}

void DialogDriver::TypeKey(WORD key) const {
    // A typed key goes to the foreground thread, and a program another test starts may take the
    // foreground meanwhile: the key is typed once the dialog is in front again.
    WaitUntil(5000, [&] {
        SetForegroundWindow(dialog);
        return GetForegroundWindow() == dialog;
    });
    ::TypeKey(key);
    Sleep(100);
}

int DialogDriver::FocusedId() const {
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) || !gui.hwndFocus) return 0;
    // Focus may sit in a window nested inside a control, so this climbs to the dialog's direct
    // child. Focus on the dialog itself ends at 0.
    HWND focus = gui.hwndFocus;
    while (focus && GetParent(focus) != dialog) focus = GetParent(focus);
    return focus ? GetDlgCtrlID(focus) : 0;
}

int DialogDriver::FocusedRow() const {
    // -1 starts the search before the first row; a result of -1 means no row has focus.
    return static_cast<int>(SendMessageA(Control(1000), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

bool DialogDriver::Answers(int ms) const {
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so a reply only shows that the dialog's thread still handles messages.
    return SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(ms), &result) != 0;
}

bool DialogDriver::WaitIdle(int ms) const {
    return WaitUntil(ms, [&] { return Text(1014) == "Done" && Enabled(1004); });
}

bool DialogDriver::Shot(const std::string& name) const {
    const char* dir = std::getenv("MOX_WINUI_SHOTS");
    std::string folder = dir ? dir : RunKeptFolder("winui-shots");
    CreateDirectoryA(folder.c_str(), nullptr);
    Sleep(150);   // let the last change paint
    return SaveScreenshot(dialog, folder + "/" + name);
}
