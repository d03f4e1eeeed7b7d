// Drives the library's updater dialog from a test thread: a host thread calls PromptUpdater
// from the DLL, the test finds the dialog by its title and reads and clicks its controls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct HostSettings {   // the five texts, laid out as the library's UDINFO_DLLSAFE
    const char* programName;
    const char* catalogUrl;
    const char* downloadFolder;
    const char* registryKey;
    const char* installFolder;
};

// The game: a thread that loads the DLL by path and calls PromptUpdater once.
class HostThread {
public:
    // No settings: the game hands over five null pointers.
    HostThread(std::string library, std::vector<std::string> settings);
    ~HostThread();
    // With a rectangle, the game first shows a window there and calls from it, active.
    bool Start();
    bool StartWithWindow(RECT rect);
    bool WaitReturned(int ms);   // PromptUpdater has returned
    bool Returned() const;
    std::string error;
    HWND window = nullptr;   // the game's window, once shown
    bool enabledAfter = false;   // the game's window right after the call
    bool activeAfter = false;
private:
    static DWORD WINAPI Main(void* self);
    std::string library;
    std::vector<std::string> settings;
    bool nulls = false;
    bool withWindow = false;
    RECT rect = {};
    HANDLE thread = nullptr;
    volatile LONG returned = 0;
};

bool WaitUntil(int ms, const std::function<bool()>& done);

// The dialog as the user sees it.
class DialogDriver {
public:
    ~DialogDriver();   // a dialog left open by a failed test is cancelled
    bool Find(const std::string& title, int ms);
    HWND Window() const { return dialog; }
    HWND Control(int id) const { return GetDlgItem(dialog, id); }
    std::string Text(int id) const;   // a control's text
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    int Rows() const;
    std::string Cell(int row, int column) const;
    int CellImage(int row, int column) const;
    int RowOf(const std::string& name) const;   // -1 when not listed
    void Click(int id) const;   // a push button or check box
    void ClickCell(int row, int column) const;   // a real mouse click into the list
    void PressKey(WPARAM key) const;   // to the focused control
    void ClickButton(int id) const;   // a real mouse click on a push button or check box
    void TypeKey(WORD key) const;   // a real key press, with the dialog in front
    int FocusedId() const;   // the control holding the keyboard focus, or 0
    int FocusedRow() const;   // the list's focused row, or -1
    bool Answers(int ms) const;   // handles a message within ms
    bool Gone() const { return !IsWindow(dialog); }
    bool WaitIdle(int ms) const;   // third button reads "Done" again
    bool Shot(const std::string& name) const;   // PNG below MOX_WINUI_SHOTS
private:
    HWND dialog = nullptr;
};
