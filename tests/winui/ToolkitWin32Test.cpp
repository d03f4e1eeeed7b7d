// The Win32 toolkit backend on real common controls: template, control operations, keys, clicks.
#include "platform/PlayerTexts.h"
#include "platform/WideText.h"
#include "tests/support/TestSupport.h"
#include "tests/winui/Screenshot.h"
#include "tests/winui/UserInput.h"
#include "ui/toolkit/Toolkit.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The updater's template 1001, as far as these tests address it.
DialogLayout Layout1001(int templateId = 1001) {
    // With 1001 the dialog comes from the module's resource; the tests that pass 0 have it built
    // from the controls listed here.
    DialogLayout l;
    l.templateId = templateId;
    // DialogWindow finds the dialog by this title, so the two must stay the same.
    l.title = "Probe Updater";
    l.cx = 344;
    l.cy = 189;
    uint32_t list = STYLE_LIST_REPORT | STYLE_LIST_SINGLESEL | STYLE_LIST_SHOWSELALWAYS | STYLE_LIST_NOCOLUMNHEADER |
                    STYLE_LIST_NOSORTHEADER | STYLE_TABSTOP | STYLE_CLIENTEDGE;
    // The entries repeat the resource's controls in the same order, with the same texts and dialog
    // units. The button text "Refesh List" is compared as it stands by a test below, and the font
    // test counts on there being twelve entries.
    l.controls = {
            {CONTROL_ID_NONE, CONTROL_GROUPBOX, "Available Updates", 8, 8, 332, 137, STYLE_NONE},
            {1000, CONTROL_LIST, "", 16, 35, 220, 89, list},
            {1005, CONTROL_PUSHBUTTON, "Install Selected Updates!", 96, 128, 96, 12, STYLE_TABSTOP},
            {CONTROL_ID_NONE, CONTROL_GROUPBOX, "Description", 241, 31, 92, 93, STYLE_NONE},
            {1002, CONTROL_PROGRESS, "", 8, 172, 268, 8, STYLE_STATICEDGE},
            {1014, CONTROL_PUSHBUTTON, "Cancel", 284, 170, 52, 12, STYLE_TABSTOP},
            {1006, CONTROL_EDIT, "", 8, 153, 268, 12,
             STYLE_READONLY | STYLE_AUTOHSCROLL | STYLE_TABSTOP | STYLE_STATICEDGE},
            {1004, CONTROL_PUSHBUTTON, "Refesh List", 16, 128, 60, 12, STYLE_TABSTOP},
            {CONTROL_ID_NONE, CONTROL_STATIC, "Select the updates you want by checking the boxes.", 20, 21, 171, 8,
             STYLE_GROUP},
            {1013, CONTROL_ANIMATION, "", 294, 147, 24, 16, STYLE_TABSTOP | STYLE_CLIENTEDGE},
            {1016, CONTROL_STATIC, "", 247, 45, 80, 73, STYLE_LEFT | STYLE_WORDWRAP},
            {1017, CONTROL_CHECKBOX, "Show All", 205, 130, 64, 8, STYLE_AUTOCHECK | STYLE_TABSTOP},
    };
    return l;
}

// Records its events; the test's script runs inside the modal loop, from start-up.
class ProbeDialog : public ToolkitDialog {
public:
    explicit ProbeDialog(DialogLayout layout = Layout1001()) : ToolkitDialog(std::move(layout)) {}
    // Runs onInit while the window exists but before the modal loop turns. An exception from
    // onInit passes through here into the toolkit, which one of the tests relies on.
    bool OnInitDialog() override {
        if (onInit) onInit(*this);
        return true;
    }
    // For 1017 the check state at the time of the event is recorded too, which shows that the box
    // has already changed when the dialog hears of the click: the first click gives "click 1017
    // check 1".
    void OnButtonClicked(int id) override {
        events.push_back("click " + std::to_string(id) +
                         (id == 1017 ? " check " + std::to_string(GetCheck(1017)) : ""));
        if (onClick) onClick(*this, id);
    }
    // Row and column go into the event as the toolkit reports them; a click below the last row
    // arrives as row -1.
    int OnListClick(int id, int row, int column) override {
        events.push_back("list " + std::to_string(row) + "," + std::to_string(column));
        return 0;
    }
    void OnOK() override {
        // Recorded before the base class ends the dialog, so that "ok" stands ahead of "destroyed"
        // in the events.
        events.push_back("ok");
        ToolkitDialog::OnOK();
    }
    void OnCancel() override {
        events.push_back("cancel");
        ToolkitDialog::OnCancel();
    }
    void OnDestroyed() override {
        events.push_back("destroyed");
        // The window must already be gone for the dialog object at this point. The field starts as
        // true, so a missing call would fail the test that checks it.
        destroyedWithWindow = HasWindow();
    }

    std::function<void(ProbeDialog&)> onInit;
    std::function<void(ProbeDialog&, int)> onClick;
    std::vector<std::string> events;
    bool destroyedWithWindow = true;
};

// Searches the top-level windows by title and gives null when there is none, which one test uses
// to prove that the window is gone.
HWND DialogWindow(const char* title = "Probe Updater") { return FindWindowA(nullptr, title); }

// The key is posted, not sent, so that it passes through the message loop, where a dialog handles
// Enter and Esc. The last arguments imitate a keyboard: a repeat count of 1, and for the release
// also the two top bits, for "was down" and "going up".
void PostKey(HWND target, WPARAM key) {
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

// Runs the dialog; `script` runs once the window is up and the loop turns (from a timer, so
// that OnInitDialog has returned and the dialog is visible).
std::function<void(HWND)> pendingScript;

// The timer is stopped first because a script may pump messages itself, and a further tick would
// come in while it runs. The script is moved out and the global cleared before the call, so a
// second tick finds nothing to run.
void CALLBACK RunPendingScript(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto run = std::move(pendingScript);
    pendingScript = nullptr;
    if (run) run(DialogWindow());
}

// Replaces the dialog's onInit and blocks until the dialog ends, returning its result. The script
// has to bring about that end, by EndDialog or by a key it posts; otherwise the modal loop goes
// on. The script waits in one global, so one dialog can be run at a time.
int RunScripted(ProbeDialog& dialog, std::function<void(HWND)> script) {
    pendingScript = std::move(script);
    // The timer has no window, so its ticks arrive in the thread's queue and are dispatched by the
    // modal loop, on the dialog's own thread.
    dialog.onInit = [](ProbeDialog&) { SetTimer(nullptr, 0, 10, RunPendingScript); };
    return dialog.RunModal();
}

// Pumps the calling thread's messages for a while (the script runs inside the dialog's loop).
void Pump(int ms) {
    // The signed difference in the loop stays right when the tick count wraps around: with end at
    // 0x10 and the clock at 0xFFFFFFF0, it is 32 ms to go.
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    while (static_cast<int>(end - GetTickCount()) > 0) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The dialog gets the first look at a message, for Tab, Enter and Esc; the ones it
            // does not take are dispatched in the usual way.
            if (!IsDialogMessageA(DialogWindow(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        // Gives up the processor between two looks at the queue, which would otherwise be polled
        // without a pause.
        Sleep(5);
    }
}

// The script collects its values while the window is up, and the checks follow once RunModal has
// returned. That way the end of the dialog, with "destroyed" as its last event, is tested as well.
TEST(ToolkitWin32, BuildsTemplateWithTitleAndControls) {
    ProbeDialog d;
    std::string title, refresh, edit;
    LONG_PTR style = 0;
    bool listUp = false, noSysMenu = false;
    int result = RunScripted(d, [&](HWND hwnd) {
        title = d.GetTitle();
        refresh = d.GetControlText(1004);
        style = GetWindowLongPtrA(hwnd, GWL_STYLE);
        noSysMenu = !(style & WS_SYSMENU) && (style & WS_CAPTION);
        char cls[64] = {};
        GetClassNameA(GetDlgItem(hwnd, 1000), cls, sizeof cls);
        listUp = std::string(cls) == WC_LISTVIEWA;
        d.SetControlText(1006, "Connecting to server..");
        edit = d.GetControlText(1006);
        d.EndDialog(DIALOG_OK);
    });
    EXPECT_EQ(result, DIALOG_OK);
    EXPECT_EQ(title, "Probe Updater");
    EXPECT_EQ(refresh, "Refesh List");
    EXPECT_TRUE(noSysMenu);
    EXPECT_TRUE(listUp);
    EXPECT_EQ(edit, "Connecting to server..");
    EXPECT_EQ(d.events.back(), "destroyed");
    EXPECT_FALSE(d.destroyedWithWindow);
}

TEST(ToolkitWin32, LayoutInMemoryWhenTheModuleHasNoTemplate) {
    // Template id 0 names no resource, so the controls have to come from the layout's own list.
    ProbeDialog d(Layout1001(0));
    std::string check;
    int listWidth = 0;
    RunScripted(d, [&](HWND) {
        check = d.GetControlText(1017);
        listWidth = d.ClientWidth(1000);
        d.EndDialog(DIALOG_CANCEL);
    });
    EXPECT_EQ(check, "Show All");
    // The list is 220 dialog units wide, but the width read is in pixels and depends on the font,
    // hence a loose lower bound.
    EXPECT_GT(listWidth, 200);
}

TEST(ToolkitWin32, ListRowsColumnsImagesAndData) {
    ProbeDialog d;
    ImageList images;
    ASSERT_TRUE(images.Create(16, 16, 4, 7, 7));
    // Icons are appended, so the order here fixes the indexes: 1011 gets 0, 1010 gets 1, and 1016,
    // the last, gets 7.
    for (int id : {1011, 1010, 1008, 1009, 1013, 1015, 1017, 1016}) {
        SCOPED_TRACE(id);
        int index = images.AddIcon(id);
        EXPECT_EQ(index, images.Count() - 1);
    }
    EXPECT_EQ(images.Count(), 8);
    // An id without an icon gives -1 and must not leave an empty place behind: the count stays 8.
    EXPECT_EQ(images.AddIcon(4242), -1);
    EXPECT_EQ(images.Count(), 8);

    int rows = 0, columns = 0, width2 = 0, image0 = 0, image1 = 0, none = 0, afterDelete = 0;
    std::string text2, text4, longText;
    void* data = nullptr;
    uint32_t ex = 0;
    int marker = 7;
    RunScripted(d, [&](HWND) {
        // The widths run 20, 30, 40, 50, 60, so column 2 is the one of 40 that is checked below.
        for (int c = 0; c < 5; ++c) d.ListInsertColumn(1000, c, c == 2 ? "Update" : "", 20 + c * 10);
        d.ListSetImageList(1000, &images);
        d.ListSetExtendedStyle(1000, LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
        ex = d.ListExtendedStyle(1000);
        EXPECT_EQ(d.ListInsertItem(1000, 0, "", 0), 0);
        EXPECT_EQ(d.ListInsertItem(1000, 1, "", 0), 1);
        d.ListSetItemText(1000, 0, 2, "Track pack");
        d.ListSetItemText(1000, 0, 4, "Not Installed");
        d.ListSetItemImage(1000, 0, 0, 1);
        d.ListSetItemImage(1000, 0, 1, 5);
        // An image of -1 stands for no image and must read back as -1, not as the first icon.
        d.ListSetItemImage(1000, 1, 1, -1);
        // The row keeps the bare pointer: the check below compares addresses, and marker lives on
        // the test's stack past the end of the dialog.
        d.ListSetItemData(1000, 0, &marker);
        // Long enough to show that neither setting nor reading a cell cuts its text to a small
        // buffer.
        d.ListSetItemText(1000, 1, 2, std::string(1000, 'x'));
        columns = d.ListColumnCount(1000);
        width2 = d.ListColumnWidth(1000, 2);
        rows = d.ListItemCount(1000);
        text2 = d.ListItemText(1000, 0, 2);
        text4 = d.ListItemText(1000, 0, 4);
        longText = d.ListItemText(1000, 1, 2);
        image0 = d.ListItemImage(1000, 0, 0);
        image1 = d.ListItemImage(1000, 0, 1);
        none = d.ListItemImage(1000, 1, 1);
        data = d.ListItemData(1000, 0);
        // There are rows 0 and 1, so deleting row 5 must fail and change nothing. Deleting row 1
        // then leaves one row, and asking for the data of the deleted row gives null.
        EXPECT_FALSE(d.ListDeleteItem(1000, 5));
        EXPECT_TRUE(d.ListDeleteItem(1000, 1));
        afterDelete = d.ListItemCount(1000);
        EXPECT_EQ(d.ListItemData(1000, 1), nullptr);
        d.EndDialog(DIALOG_OK);
    });
    EXPECT_EQ(ex, LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
    EXPECT_EQ(columns, 5);
    EXPECT_EQ(width2, 40);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(text2, "Track pack");
    EXPECT_EQ(text4, "Not Installed");
    EXPECT_EQ(longText, std::string(1000, 'x'));
    EXPECT_EQ(image0, 1);
    EXPECT_EQ(image1, 5);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(data, &marker);
    EXPECT_EQ(afterDelete, 1);
    // The list shared the image list: it is still ours to destroy.
    EXPECT_EQ(ImageList_GetImageCount(static_cast<HIMAGELIST>(images.native)), 8);
}

std::string ShotPath(const std::string& name) {
    const char* dir = std::getenv("MOX_WINUI_SHOTS");
    // Without the environment variable the pictures go to a folder chosen by RunKeptFolder. The
    // result of CreateDirectoryA is not looked at because it also fails when the folder is already
    // there; it makes the last level of the path, not its parents.
    std::string folder = dir ? dir : RunKeptFolder("winui-shots");
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "/" + name;
}

// Every icon in the list's status column and the clip playing, for a person to look at.
TEST(ToolkitWin32, IconsAndClipShow) {
    ProbeDialog d;
    ImageList images;
    images.Create(16, 16, 4, 7, 7);
    for (int id : {1011, 1010, 1008, 1009, 1013, 1015, 1017, 1016}) images.AddIcon(id);
    bool saved = false;
    RunScripted(d, [&](HWND hwnd) {
        // The 36 pixels are the first two columns, 20 and 16; the rest is shared out 4:3:3. With
        // 264 left that gives 105, 79 and 79, and as the divisions round down, the columns do not
        // outgrow the list.
        int w = d.ClientWidth(1000) - 36;
        d.ListInsertColumn(1000, 0, "", 20);
        d.ListInsertColumn(1000, 1, "", 16);
        d.ListInsertColumn(1000, 2, "Update", w * 4 / 10);
        d.ListInsertColumn(1000, 3, "Size", w * 3 / 10);
        d.ListInsertColumn(1000, 4, "Status", w * 3 / 10);
        d.ListSetImageList(1000, &images);
        d.ListSetExtendedStyle(1000, LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
        // Column 1 shows image r in row r, so the eight rows show the eight icons once each, while
        // column 0 alternates between images 0 and 1.
        for (int r = 0; r < 8; ++r) {
            d.ListInsertItem(1000, r, "", r % 2);
            d.ListSetItemImage(1000, r, 1, r);
            d.ListSetItemText(1000, r, 2, "Image " + std::to_string(r));
            d.ListSetItemText(1000, r, 3, "(1.2 MB)");
            d.ListSetItemText(1000, r, 4, "Not Installed");
        }
        d.ListSelectRow(1000, 2);
        d.SetControlText(1016, "A description long enough to wrap over several lines of the pane.");
        d.SetControlText(1006, "Downloading update: Image 4 (1024/4096 bytes)");
        d.ProgressSetRange(1002, 0, 10000);
        d.ProgressSetPos(1002, 2500);
        // The second number is the clip's resource id. It has nothing to do with the edit control
        // 1006, as controls and resources are numbered separately.
        d.AnimationOpen(1013, 1006);
        d.AnimationPlay(1013, 0, -1, -1);
        // The script holds up the dialog's own thread, so messages are pumped here to let the
        // controls paint before the picture is taken.
        Pump(350);
        saved = SaveScreenshot(hwnd, ShotPath("toolkit-icons.png"));
        d.EndDialog(DIALOG_OK);
    });
    EXPECT_TRUE(saved);
}

// The characters of `texts` that the window's font has no glyph for, as GDI draws that font
// alone (no font link); empty when it has them all.
std::wstring MissingGlyphs(HWND window, const std::wstring& texts) {
    HDC dc = GetDC(window);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    std::vector<WORD> glyphs(texts.size());
    // Looks up one glyph index for each UTF-16 unit; with this flag, a character the font lacks
    // gets 0xFFFF in place of the default glyph.
    GetGlyphIndicesW(dc, texts.c_str(), static_cast<int>(texts.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, before);
    ReleaseDC(window, dc);
    std::wstring missing;
    // Leaves out control characters such as line breaks, which need no glyph, and names a
    // character once. Stopping at 20 keeps a failure message readable when a font lacks a whole
    // script.
    for (size_t i = 0; i < texts.size(); ++i)
        if (glyphs[i] == 0xFFFF && texts[i] >= 0x20 && missing.find(texts[i]) == std::wstring::npos &&
            missing.size() < 20)
            missing += texts[i];
    return missing;
}

// Called for one window after another until it returns FALSE. lstrcmpiW is non-zero for a
// different class, so the search goes on past other windows and past tooltips without an owner,
// and the first match is stored through found.
BOOL CALLBACK FindTooltip(HWND window, LPARAM found) {
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    if (lstrcmpiW(cls, TOOLTIPS_CLASSW) || !GetWindow(window, GW_OWNER)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Every character of the language's translations has a glyph in the font of each control and of
// the list's tooltip: Japanese takes a face that has them, German and Russian keep the template's.
TEST(ToolkitWin32, EveryControlsFontHasTheLanguagesGlyphs) {
    for (const char* code : {"de", "ru", "ja"}) {
        SCOPED_TRACE(code);
        SetPlayerLanguage(code);
        std::wstring texts;
        // Joins the language's translations into one string, so that a single lookup for each
        // control covers texts the dialog does not show at the moment.
        for (const PlayerTextEntry& entry : *PlayerTextTable(code)) texts += WideText(entry.text);
        DialogLayout layout = Layout1001();
        // The texts are translated before the dialog is made, so its start-up already works with
        // the language's own words.
        for (ControlSpec& c : layout.controls) c.text = PlayerText(c.text);
        ProbeDialog d(layout);
        bool saved = false;
        std::wstring face;
        RunScripted(d, [&](HWND hwnd) {
            d.ListInsertColumn(1000, 0, PlayerText("Update"), 200);
            d.ListSetTipColumn(1000, 0);
            int controls = 0;
            // The count goes up in the loop header, so the animation and the progress bar are
            // counted although they are skipped. The total of 12 proves that the walk saw the
            // whole layout.
            for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++controls) {
                wchar_t cls[64] = {};
                GetClassNameW(c, cls, 64);
                if (!lstrcmpiW(cls, ANIMATE_CLASSW) || !lstrcmpiW(cls, PROGRESS_CLASSW)) continue;   // no text
                EXPECT_EQ(MissingGlyphs(c, texts), L"") << NarrowText(cls) << " " << d.GetControlText(GetDlgCtrlID(c));
            }
            EXPECT_EQ(controls, 12);
            HWND tip = nullptr;
            // A tooltip is a top-level window with an owner, not a child of the dialog, so the
            // walk above cannot meet it.
            EnumThreadWindows(GetCurrentThreadId(), FindTooltip, reinterpret_cast<LPARAM>(&tip));
            ASSERT_NE(tip, nullptr);
            EXPECT_EQ(MissingGlyphs(tip, texts), L"") << "tooltip";
            HDC dc = GetDC(hwnd);
            HGDIOBJ before =
                    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(hwnd, 1005), WM_GETFONT, 0, 0)));
            wchar_t name[LF_FACESIZE] = {};
            // Asks for the face GDI has really picked, which can differ from the name the font was
            // created with; it is printed for each language at the end.
            GetTextFaceW(dc, LF_FACESIZE, name);
            face = name;
            SelectObject(dc, before);
            ReleaseDC(hwnd, dc);
            d.SetControlText(1006, PlayerText("There are 2 new updates available!"));
            Pump(200);
            saved = SaveScreenshot(hwnd, ShotPath(std::string("toolkit-font-") + code + ".png"));
            d.EndDialog(DIALOG_OK);
        });
        EXPECT_TRUE(saved);
        std::printf("%s: %s\n", code, NarrowText(face).c_str());
    }
    // The language is shared by the whole program, so it is set back for the tests that follow.
    SetPlayerLanguage("en");
}

TEST(ToolkitWin32, ProgressCheckBoxEnableAndAnimation) {
    ProbeDialog d;
    // None of the checks expects -1, so a value the script failed to fill in shows up.
    int low = -1, high = -1, pos = -1, clamped = -1, ticked = -1;
    bool enabled = true, opened = false, playing = false, stopped = true, badClip = true;
    RunScripted(d, [&](HWND) {
        d.ProgressSetRange(1002, 0, 10000);
        d.ProgressRange(1002, low, high);
        d.ProgressSetPos(1002, 2500);
        pos = d.ProgressPos(1002);
        // Past the upper end of 10000: the position must stop there, neither growing further nor
        // being ignored.
        d.ProgressSetPos(1002, 20000);
        clamped = d.ProgressPos(1002);
        d.SetCheck(1017, 1);
        ticked = d.GetCheck(1017);
        d.EnableControl(1005, false);
        enabled = d.IsControlEnabled(1005);
        opened = d.AnimationOpen(1013, 1006);
        playing = d.AnimationPlay(1013, 0, -1, -1) && d.AnimationIsPlaying(1013);
        d.AnimationStop(1013);
        stopped = !d.AnimationIsPlaying(1013);
        // There is no clip with this id, so opening it must report failure and not throw.
        badClip = d.AnimationOpen(1013, 4242);
        d.EndDialog(DIALOG_OK);
    });
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 10000);
    EXPECT_EQ(pos, 2500);
    EXPECT_EQ(clamped, 10000);
    EXPECT_EQ(ticked, 1);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(playing);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(badClip);
}

TEST(ToolkitWin32, WrongKindsAndMissingWindowAnswerNothing) {
    ProbeDialog d;
    RunScripted(d, [&](HWND) {
        // The ids up to 1017 exist but belong to another kind of control, and 4242 does not exist
        // at all. Both cases must give the neutral answer of the call: 0, -1, false or an empty
        // text.
        EXPECT_EQ(d.ListItemCount(1004), 0);   // a button is no list
        EXPECT_EQ(d.ListInsertItem(1006, 0, "x", 0), -1);
        EXPECT_EQ(d.GetControlText(4242), "");
        EXPECT_EQ(d.GetCheck(1004), 0);
        EXPECT_FALSE(d.AnimationOpen(1000, 1006));
        d.EndDialog(DIALOG_OK);
    });
    // After the run: no window, every call is harmless.
    EXPECT_FALSE(d.HasWindow());
    // Setters must do nothing and getters must give 0 or an empty text once the window is gone, as
    // with a progress report that comes in after the dialog has closed.
    d.SetControlText(1006, "late report");
    d.ProgressSetPos(1002, 5);
    EXPECT_EQ(d.ProgressPos(1002), 0);
    EXPECT_EQ(d.ListItemCount(1000), 0);
    EXPECT_EQ(d.GetTitle(), "");
    d.AnimationStop(1013);
}

TEST(ToolkitWin32, EnterAndEscEndTheDialogWhateverHasFocus) {
    struct Case {
        const char* name;
        int focus;
        WPARAM key;
        const char* event;
        int result;
    } cases[] = {
            {"enter on a focused push button", 1005, VK_RETURN, "ok", DIALOG_OK},
            {"enter in the list", 1000, VK_RETURN, "ok", DIALOG_OK},
            {"esc on a push button", 1004, VK_ESCAPE, "cancel", DIALOG_CANCEL},
            {"esc in the read-only edit", 1006, VK_ESCAPE, "cancel", DIALOG_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeDialog d;
        int result = RunScripted(d, [&](HWND hwnd) {
            // The script runs on the dialog's thread, so GetFocus gives the control that has just
            // received the focus. EndDialog is not called: the posted key itself has to end the
            // dialog.
            d.SetFocusTo(c.focus);
            PostKey(GetFocus(), c.key);
        });
        EXPECT_EQ(result, c.result);
        // Has to stop the test when it fails, because events[0] is read next.
        ASSERT_GE(d.events.size(), 2u);
        EXPECT_EQ(d.events[0], c.event);
        // The two events are the one the key caused and "destroyed"; a third would be a click on
        // the focused button.
        EXPECT_EQ(d.events.size(), 2u);   // no button click on the way
    }
}

TEST(ToolkitWin32, ButtonClicksReachTheDialogUnlessDisabled) {
    ProbeDialog d;
    RunScripted(d, [&](HWND hwnd) {
        // BM_CLICK is sent, not posted, so a click has been handled when the call returns and the
        // events come in this order.
        SendMessageA(GetDlgItem(hwnd, 1004), BM_CLICK, 0, 0);
        SendMessageA(GetDlgItem(hwnd, 1017), BM_CLICK, 0, 0);
        d.EnableControl(1005, false);
        // The button is disabled by now, so this click must leave no event; the expected list goes
        // straight from 1017 to "destroyed".
        SendMessageA(GetDlgItem(hwnd, 1005), BM_CLICK, 0, 0);
        d.EndDialog(DIALOG_OK);
    });
    std::vector<std::string> expected = {"click 1004", "click 1017 check 1", "destroyed"};
    EXPECT_EQ(d.events, expected);
}

TEST(ToolkitWin32, ListClickTellsRowAndColumn) {
    ProbeDialog d;
    RunScripted(d, [&](HWND hwnd) {
        int widths[] = {20, 16, 100, 60, 60};
        for (int c = 0; c < 5; ++c) d.ListInsertColumn(1000, c, "", widths[c]);
        d.ListSetExtendedStyle(1000, LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
        for (int r = 0; r < 3; ++r) d.ListInsertItem(1000, r, "", 0);
        HWND list = GetDlgItem(hwnd, 1000);
        // A modal dialog is shown once its queue first runs empty; in a fresh process the
        // script's timer can come before that, and the clicks would reach the desktop.
        ShowWindow(hwnd, SW_SHOWNORMAL);
        Pump(50);
        // Clicks the middle of a cell with the real mouse, or the empty space below the rows when
        // row is -1; column then has no effect on the place.
        auto click = [&](int row, int column) {
            RECT cell = {};
            // LVM_GETSUBITEMRECT takes its input through the rectangle it fills: the column in top
            // and the wanted part in left. Both are overwritten by the answer.
            cell.top = column;
            cell.left = LVIR_BOUNDS;
            int y;
            if (row >= 0) {
                SendMessageA(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
                y = (cell.top + cell.bottom) / 2;
            } else {
                RECT client;
                GetClientRect(list, &client);
                // Close to the bottom edge, well below the three rows. With left and right set to
                // 30 and 40, x becomes 35.
                y = client.bottom - 4;
                cell.left = 30;
                cell.right = 40;
            }
            // For column 0 the bounds cover the whole row, so their middle would lie in another
            // column; 8 stays inside the first one, which is 20 wide. The others use their own
            // middle: column 3 runs from 136 to 196, giving 166.
            int x = column == 0 && row >= 0 ? 8 : (cell.left + cell.right) / 2;
            POINT pt = {x, y};
            ClientToScreen(list, &pt);
            LeftClickAt(pt);
            // Lets the dialog work off the click before the next one moves the mouse.
            Pump(150);
        };
        click(0, 0);
        click(1, 3);
        click(2, 4);
        click(-1, 2);
        d.EndDialog(DIALOG_OK);
    });
    // The last click asked for column 2 but hit no row, and is reported as row -1 and column 0.
    std::vector<std::string> expected = {"list 0,0", "list 1,3", "list 2,4", "list -1,0", "destroyed"};
    EXPECT_EQ(d.events, expected);
}

TEST(ToolkitWin32, ExceptionFromStartUpLeavesRunModalWithoutWindow) {
    ProbeDialog d;
    // The exception starts inside the window's start-up and must come out of RunModal with its
    // type kept and the window already destroyed.
    d.onInit = [](ProbeDialog&) { throw ToolkitResourceException("no clip"); };
    EXPECT_THROW(d.RunModal(), ToolkitResourceException);
    EXPECT_FALSE(d.HasWindow());
    EXPECT_EQ(DialogWindow(), nullptr);
    // The dialog object can run again afterwards.
    d.onInit = nullptr;
    // RunScripted sets its own onInit, and a normal result shows that the failed start left
    // nothing behind in the object.
    int result = RunScripted(d, [&](HWND) { d.EndDialog(DIALOG_CANCEL); });
    EXPECT_EQ(result, DIALOG_CANCEL);
}

TEST(ToolkitWin32, DuplicateIdsAreRefused) {
    DialogLayout l = Layout1001(0);
    // The layout already has a button 1004. Controls are addressed by id, so a second one would
    // make calls ambiguous, and RunModal has to throw instead of showing the dialog.
    l.controls.push_back({1004, CONTROL_PUSHBUTTON, "again", 0, 0, 10, 10, STYLE_NONE});
    ProbeDialog d(l);
    EXPECT_THROW(d.RunModal(), ToolkitLayoutException);
}

}   // namespace

namespace {

// Gives the control's place in the dialog's client coordinates, so places taken at different times
// can be compared even if the dialog has moved. The rectangle is converted as its two corner
// points, hence the 2.
RECT PlaceOf(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Measures the control's current text in pixels with the control's own font, which has to be
// selected first because a fresh DC carries the system font. The text is read up to 255
// characters.
int TextWidth(HWND control) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    HDC dc = GetDC(control);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return size.cx;
}

}   // namespace

// A text set after start-up is fitted as the start-up ones are: a short one moves nothing, a
// long one grows its button, which pushes the button to its right along and keeps it whole.
TEST(ToolkitWin32, TextsSetAfterStartUpAreFittedToo) {
    ProbeDialog dialog;
    RunScripted(dialog, [&](HWND hwnd) {
        // The places are taken before the first change, as the reference for the checks below.
        const RECT refresh = PlaceOf(hwnd, 1004), install = PlaceOf(hwnd, 1005), done = PlaceOf(hwnd, 1014);
        dialog.SetControlText(1014, "Abort");
        RECT now = PlaceOf(hwnd, 1014);
        EXPECT_TRUE(EqualRect(&now, &done)) << "a text that fits moved its button";
        dialog.SetControlText(1004, "Refresh the whole list of updates now");
        dialog.EnableControl(1004, false);
        Pump(100);
        now = PlaceOf(hwnd, 1004);
        EXPECT_EQ(now.left, refresh.left);
        // The button must be wider than its text by at least 4 pixels, so that the words do not
        // touch the border.
        EXPECT_GE(now.right - now.left, TextWidth(GetDlgItem(hwnd, 1004)) + 4);
        const RECT pushed = PlaceOf(hwnd, 1005);
        // The left edge of 1004 stays put, so 1005 must move by exactly what 1004 gained in width:
        // 50 pixels more there mean 50 pixels further right here.
        EXPECT_EQ(pushed.left - install.left, (now.right - now.left) - (refresh.right - refresh.left))
                << "the install button keeps its distance";
        dialog.EndDialog(DIALOG_OK);
    });
}
