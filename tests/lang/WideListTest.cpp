// Unicode in the Win32 dialog under Wine: texts read back through the wide interfaces, and the dialog in German, Russian and Japanese for a person to look at.
#include "platform/PlayerTexts.h"
#include "platform/WideText.h"
#include "tests/support/TestSupport.h"
#include "tests/winui/Screenshot.h"
#include "ui/DialogIds.h"
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The updater's layout, with a script that runs once the window is up and the loop turns.
class ScriptedDialog : public ToolkitDialog {
public:
    explicit ScriptedDialog(std::function<void(ScriptedDialog&, HWND)> script)
        : ToolkitDialog(UpdaterDialog::Layout()), script(std::move(script)) {}
    // The timer belongs to no window and its callback gets no user data, so the static pointer
    // carries the dialog across to Run. The tick arrives as a message, so the script starts only
    // after this method has returned and the modal loop is turning.
    bool OnInitDialog() override {
        current = this;
        SetTimer(nullptr, 0, 10, Run);
        return true;
    }
    // The timer is killed and the pointer cleared before the script runs, because a script may
    // pump messages itself. A tick already queued then finds a null pointer and returns instead of
    // running the script a second time.
    static void CALLBACK Run(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        ScriptedDialog* d = current;
        current = nullptr;
        if (!d) return;
        // The dialog must be this thread's active window when the tick comes, since this handle is
        // what the script measures and photographs.
        HWND hwnd = GetActiveWindow();
        // A failed ASSERT inside the script returns from the script alone, so EndDialog is still
        // reached and RunModal comes back to the test.
        d->script(*d, hwnd);
        d->EndDialog(DIALOG_OK);
    }
    std::function<void(ScriptedDialog&, HWND)> script;
    // One slot for all dialogs: a second one initialised before the first has ticked would take
    // its place, so tests run them one after another.
    static ScriptedDialog* current;
};
ScriptedDialog* ScriptedDialog::current = nullptr;

// The message takes the row as its own parameter and reads only the column, buffer and capacity
// from the item. The buffer starts zeroed, so a cell that gives no text reads as empty; at most
// 255 characters come back.
std::wstring WideItemText(HWND list, int row, int column) {
    wchar_t buffer[256] = {};
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// Text beyond 511 characters is cut, and a window without text gives an empty string.
std::wstring WideWindowText(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

void Pump(int ms) {
    // The signed difference keeps the wait right when the tick count wraps. Starting at 0xFFFFFFF0
    // with 300 ms, end becomes 284; end minus now is still 300 at the start and reaches 0 when the
    // count gets to 284.
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    while (static_cast<int>(end - GetTickCount()) > 0) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// Every button's and label's text fits its control, measured in the control's own font, and no
// two controls overlap unless one holds the other (a group box).
void ExpectTextsFit(HWND dialog) {
    std::vector<std::pair<HWND, RECT>> controls;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        // A RECT is converted as two points, from screen to dialog client coordinates, so that it
        // can be compared with the client area and with the other controls below.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        controls.push_back({c, r});
        wchar_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        const LONG style = GetWindowLongW(c, GWL_STYLE);
        const int type = style & 0x0F;
        const bool label = !lstrcmpiW(cls, L"Static") && type == SS_LEFT && !(style & WS_VSCROLL);
        const bool button = !lstrcmpiW(cls, L"Button") && type != BS_GROUPBOX;
        // Controls that are not measured are already in the list by now, so lists, edits and group
        // boxes still take part in the bounds and overlap checks.
        if (!label && !button) continue;
        const std::wstring text = WideWindowText(c);
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)));
        RECT need = {0, 0, r.right - r.left, 0};
        // DT_CALCRECT draws nothing and only resizes the rectangle. With word breaks the width
        // stays and the bottom grows line by line, except that a single word too wide pushes the
        // right edge out: a 120 pixel word in a 100 pixel label gives need.right 120 and fails the
        // width check.
        DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | (label ? DT_WORDBREAK : DT_SINGLELINE));
        SIZE whole = {};   // a word wider than the label is cut, not wrapped
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &whole);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        const std::string name = NarrowText(text);
        if (label) {
            EXPECT_LE(need.bottom, r.bottom - r.top) << name;
            EXPECT_LE(need.right, r.right - r.left) << name;
        } else {
            // A check box shares its width with its mark, so that is added to the text. With a 13
            // pixel mark, a 60 pixel text needs 60 + 13 + 4 = 77 pixels.
            const int box = (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) ? GetSystemMetrics(SM_CXMENUCHECK) : 0;
            EXPECT_LE(whole.cx + box + 4, r.right - r.left) << name;
        }
    }
    RECT client;
    GetClientRect(dialog, &client);
    // Shared edges count as holding, and two equal rectangles hold each other, so controls laid
    // exactly on one another are not reported as overlapping.
    auto holds = [](const RECT& a, const RECT& b) {
        return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
    };
    for (size_t i = 0; i < controls.size(); ++i) {
        const RECT& a = controls[i].second;
        EXPECT_TRUE(holds(client, a)) << NarrowText(WideWindowText(controls[i].first)) << " leaves the dialog";
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const RECT& b = controls[j].second;
            RECT both;
            // Rectangles that merely touch have an empty intersection: one ending at x = 50 and
            // another starting at 50 pass. Visibility is not looked at, so hidden controls are
            // checked as well.
            if (IntersectRect(&both, &a, &b) && !holds(a, b) && !holds(b, a))
                ADD_FAILURE() << NarrowText(WideWindowText(controls[i].first)) << " overlaps "
                              << NarrowText(WideWindowText(controls[j].first));
        }
    }
}

// The columns of a button-sized picture where text shows: those holding a pixel darker than the
// button's face by more than the grey of a disabled text's relief.
std::vector<char> TextColumns(const std::vector<uint32_t>& pixels, int w, int h) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int faceLight = GetRValue(face) + GetGValue(face) + GetBValue(face);
    std::vector<char> columns(static_cast<size_t>(std::max(0, w)), 0);
    if (pixels.size() < static_cast<size_t>(w) * h) return columns;
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
            const int light = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
            if (light < faceLight - 120) columns[static_cast<size_t>(x)] = 1;
        }
    return columns;
}

// The text columns of what the screen shows of `button`, or (`drawn`) of its text drawn whole,
// disabled, in its own font: raised in the relief colour, then grey, centred inside its frame.
std::vector<char> DisabledTextColumns(HWND button, bool drawn) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = ScreenPixels(button, w, h);
    if (drawn) {
        const std::wstring text = WideWindowText(button);
        pixels = PaintedPixels(w, h, [&](HDC memory) {
            RECT face = {0, 0, w, h};
            FillRect(memory, &face, GetSysColorBrush(COLOR_BTNFACE));
            InflateRect(&face, -3, -3);
            HGDIOBJ font = SelectObject(memory, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
            SetBkMode(memory, TRANSPARENT);
            RECT raised = face;
            OffsetRect(&raised, 1, 1);
            SetTextColor(memory, GetSysColor(COLOR_3DHILIGHT));
            DrawTextW(memory, text.c_str(), -1, &raised, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SetTextColor(memory, GetSysColor(COLOR_3DSHADOW));
            DrawTextW(memory, text.c_str(), -1, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(memory, font);
        });
    }
    return TextColumns(pixels, w, h);
}

// The share of the columns where either shows text in which both do.
double Agreement(const std::vector<char>& a, const std::vector<char>& b) {
    int both = 0, either = 0;
    for (size_t x = 0; x < a.size() && x < b.size(); ++x) {
        both += a[x] && b[x];
        either += a[x] || b[x];
    }
    return either ? double(both) / either : 0;
}

// A button disabled (as Refresh and Install are during a refresh) shows all of its text, as it
// is drawn whole in the button's font; the button is left disabled.
void ExpectWholeWhenDisabled(ToolkitDialog& d, HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    d.EnableControl(id, false);
    Pump(200);
    const double agreement = Agreement(DisabledTextColumns(button, false), DisabledTextColumns(button, true));
    EXPECT_GE(agreement, 0.95) << NarrowText(WideWindowText(button));
}

// Only the last folder level is created, so its parent must exist. The result is ignored because
// the folder may be there from an earlier shot.
std::string ShotPath(const std::string& name) {
    const char* dir = std::getenv("MOX_WINUI_SHOTS");
    std::string folder = dir ? dir : RunKeptFolder("winui-shots");
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "/" + name;
}

// A UTF-8 name reads back through the list's wide interface as the same Unicode text, and an
// old catalog's name in the ANSI code page shows as it always did.
TEST(WideListUnderWine, Utf8AndCodePageNamesReadBackAsUnicode) {
    SetPlayerLanguage("en");
    bool ran = false;
    ScriptedDialog dialog([&](ScriptedDialog& d, HWND hwnd) {
        ran = true;
        d.ListInsertColumn(IDC_LIST_UPDATES, 0, "Update", 200);
        d.ListInsertItem(IDC_LIST_UPDATES, 0,
                         "\xd0\xa2\xd1\x80\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0 \xe2\x80\x93 Caf\xc3\xa9 \xe6\xb8\xaf", 0);
        d.ListInsertItem(IDC_LIST_UPDATES, 1, "Caf\xe9 1", 0);
        HWND list = GetDlgItem(hwnd, IDC_LIST_UPDATES);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(WideItemText(list, 0, 0), L"\x0422\x0440\x0430\x0441\x0441\x0430 \x2013 Caf\x00e9 \x6e2f");
        EXPECT_EQ(WideItemText(list, 1, 0), L"Caf\x00e9 1");
        // Our own reading answers UTF-8 for both.
        EXPECT_EQ(d.ListItemText(IDC_LIST_UPDATES, 0, 0),
                  "\xd0\xa2\xd1\x80\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0 \xe2\x80\x93 Caf\xc3\xa9 \xe6\xb8\xaf");
        EXPECT_EQ(d.ListItemText(IDC_LIST_UPDATES, 1, 0), "Caf\xc3\xa9 1");
        d.SetTitle("\xc3\x8ele de Nuit Updater");
        EXPECT_EQ(WideWindowText(hwnd),
                  L"\x00ce"
                  L"le de Nuit Updater");
        // In English every text fits as drawn: each control keeps its place and the dialog its size.
        const DialogLayout layout = UpdaterDialog::Layout();
        RECT size = {0, 0, layout.cx, layout.cy}, client;
        MapDialogRect(hwnd, &size);
        GetClientRect(hwnd, &client);
        EXPECT_TRUE(EqualRect(&size, &client))
                << client.right << "x" << client.bottom << " for " << size.right << "x" << size.bottom;
        HWND child = GetWindow(hwnd, GW_CHILD);
        for (const ControlSpec& c : layout.controls) {
            ASSERT_NE(child, nullptr);
            RECT want = {c.x, c.y, c.cx, c.cy}, got;   // place and size map apart, as the template's do
            MapDialogRect(hwnd, &want);
            want.right += want.left;
            want.bottom += want.top;
            GetWindowRect(child, &got);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&got), 2);
            if (c.kind != CONTROL_LIST && c.kind != CONTROL_EDIT)
                EXPECT_TRUE(EqualRect(&want, &got))
                        << c.text << " at " << got.left << "," << got.top << " " << got.right << "," << got.bottom
                        << " for " << want.left << "," << want.top << " " << want.right << "," << want.bottom;
            child = GetWindow(child, GW_HWNDNEXT);
        }
        ExpectTextsFit(hwnd);
        // Whatever font Wine puts in the template's place.
        ExpectWholeWhenDisabled(d, hwnd, IDC_BTN_REFRESH);
        ExpectWholeWhenDisabled(d, hwnd, IDC_BTN_INSTALL);
        d.SetControlText(IDC_EDIT_STATUS, "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe");
        EXPECT_EQ(WideWindowText(GetDlgItem(hwnd, IDC_EDIT_STATUS)), L"\x0413\x043e\x0442\x043e\x0432\x043e");
    });
    dialog.RunModal();
    EXPECT_TRUE(ran);
}

// The dialog in three languages, with no font link set up by hand: the toolkit finds a face for
// Japanese by what the installed fonts cover.
TEST(WideListUnderWine, TheDialogInGermanRussianAndJapanese) {
    const struct {
        const char* code;
        const char* name;
    } languages[] = {{"de", "Hafenstrecke"},
                     {"ru",
                      "\xd0\x9f\xd0\xbe\xd1\x80\xd1\x82\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f "
                      "\xd1\x82\xd1\x80\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0"},
                     {"ja", "\xe6\xb8\xaf\xe3\x81\xae\xe3\x82\xb3\xe3\x83\xbc\xe3\x82\xb9"}};
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        SetPlayerLanguage(language.code);
        bool saved = false, busySaved = false;
        ScriptedDialog dialog([&](ScriptedDialog& d, HWND hwnd) {
            int w = d.ClientWidth(IDC_LIST_UPDATES) - 36;
            d.ListInsertColumn(IDC_LIST_UPDATES, 0, "", 20);
            d.ListInsertColumn(IDC_LIST_UPDATES, 1, "", 16);
            d.ListInsertColumn(IDC_LIST_UPDATES, 2, PlayerText("Update"), w * 4 / 10);
            d.ListInsertColumn(IDC_LIST_UPDATES, 3, PlayerText("Size"), w * 3 / 10);
            d.ListInsertColumn(IDC_LIST_UPDATES, 4, PlayerText("Status"), w * 3 / 10);
            d.ListInsertItem(IDC_LIST_UPDATES, 0, "", 0);
            d.ListSetItemText(IDC_LIST_UPDATES, 0, 2, language.name);
            d.ListSetItemText(IDC_LIST_UPDATES, 0, 3, "(1.2 MB)");
            d.ListSetItemText(IDC_LIST_UPDATES, 0, 4, PlayerText("Not Installed"));
            d.SetTitle(PlayerText("Racer Updater"));
            d.SetControlText(IDC_BTN_DONE, PlayerText("Done"));
            d.SetControlText(IDC_EDIT_STATUS, PlayerText("There are 2 new updates available!"));
            d.SetControlText(IDC_STATIC_DESC, PlayerText("This update was successfully installed."));
            EXPECT_EQ(WideWindowText(GetDlgItem(hwnd, IDC_BTN_INSTALL)),
                      WideText(PlayerText("Install Selected Updates!")));
            Pump(300);
            ExpectTextsFit(hwnd);
            saved = SaveScreenshot(hwnd, ShotPath(std::string("dialog-") + language.code + ".png"));
            // As while a download runs: Refresh and Install disabled, Done reads Abort, and the
            // status line and the row say what is going on.
            ExpectWholeWhenDisabled(d, hwnd, IDC_BTN_REFRESH);
            ExpectWholeWhenDisabled(d, hwnd, IDC_BTN_INSTALL);
            d.SetControlText(IDC_BTN_DONE, PlayerText("Abort"));
            d.SetControlText(IDC_EDIT_STATUS, PlayerText(std::string("Downloading update: ") + language.name +
                                                         " (1.50 MB of 30.00 MB)"));
            d.ListSetItemText(IDC_LIST_UPDATES, 0, 4, PlayerText("Downloading.."));
            Pump(300);
            ExpectTextsFit(hwnd);
            busySaved = SaveScreenshot(hwnd, ShotPath(std::string("dialog-") + language.code + "-busy.png"));
        });
        dialog.RunModal();
        EXPECT_TRUE(saved);
        EXPECT_TRUE(busySaved);
    }
    SetPlayerLanguage("en");
}

}   // namespace
