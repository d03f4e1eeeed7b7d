// The toolkit's Win32 backend: the real dialog manager and common controls.
#include "ui/toolkit/Toolkit.h"
#include "ui/toolkit/FontFace.h"

#include "platform/PlayerTexts.h"
#include "platform/WideText.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ToolkitDialogWindow {
    ToolkitDialog* owner = nullptr;
    HWND hwnd = nullptr;
    bool created = false;   // WM_INITDIALOG was reached
    std::exception_ptr error;   // thrown by a handler; rethrown once the loop is over
    std::map<int, bool> playing;   // animation id -> playing
    HWND ownerWindow = nullptr;   // the caller's active window, disabled while we run
    bool selecting = false;   // ListSelectRow is changing the selection, not the user
    // Each list's rows: the list view is virtual (LVS_OWNERDATA) and asks for what it draws,
    // so filling and changing rows costs no more than the rows in sight.
    struct Row {
        // Both vectors may be shorter than the number of columns. A missing text reads as empty
        // and a missing image as -1.
        std::vector<std::string> texts;
        std::vector<int> images;
        void* data = nullptr;
    };
    struct Rows {
        std::vector<Row> rows;
        bool frozen = false;   // ListFreeze: the list is neither counted nor drawn meanwhile
    };
    std::map<int, Rows> lists;
    // The controls by id, once the dialog has made them all: asking the window system for a
    // child costs Wine a trip to its server, and a list of 100,000 rows asks for each row.
    std::map<int, HWND> controls;
    HWND tip = nullptr;   // the tooltip of a list with a tip column (one list has one)
    int tipList = 0, tipColumn = 0, tipRow = -1;
    std::wstring tipText;
    HFONT font = nullptr;   // a face with the player's script, when the template's lacks it
    ~ToolkitDialogWindow() {
        if (font) DeleteObject(font);
    }
};

namespace {

// The dialog currently running its modal loop on this thread (message boxes take it as owner).
thread_local ToolkitDialogWindow* runningWindow = nullptr;

HINSTANCE ThisModule() {
    // The module that holds this code (the DLL inside a host), which also holds the resources.
    static HINSTANCE module = nullptr;
    if (!module) {
        HMODULE found = nullptr;
        // The from-address flag makes the second argument an address inside the wanted module
        // instead of a name. The reference count stays unchanged, so there is nothing to free
        // later.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ThisModule), &found);
        module = found ? found : GetModuleHandleA(nullptr);
    }
    return module;
}

// Has to run before the dialog is created: a template that names an unregistered window class
// makes the creation fail.
void InitControls() {
    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
}

const char* ClassOf(ControlKind kind) {
    switch (kind) {
    case CONTROL_GROUPBOX:
    case CONTROL_PUSHBUTTON:
    case CONTROL_CHECKBOX: return "Button";
    case CONTROL_STATIC: return "Static";
    case CONTROL_EDIT: return "Edit";
    case CONTROL_LIST: return WC_LISTVIEWA;
    case CONTROL_PROGRESS: return PROGRESS_CLASSA;
    case CONTROL_ANIMATION: return ANIMATE_CLASSA;
    }
    // Reached only by a value outside the enumeration.
    return "Static";
}

void StylesOf(const ControlSpec& spec, DWORD& style, DWORD& exStyle) {
    style = WS_CHILD | WS_VISIBLE;
    exStyle = 0;
    uint32_t s = spec.style;
    if (s & STYLE_TABSTOP) style |= WS_TABSTOP;
    if (s & STYLE_GROUP) style |= WS_GROUP;
    if (s & STYLE_STATICEDGE) exStyle |= WS_EX_STATICEDGE;
    if (s & STYLE_CLIENTEDGE) exStyle |= WS_EX_CLIENTEDGE;
    // The low style bits mean something different for each window class, so they can be chosen
    // only once the kind is known. STYLE_VSCROLL on a static is not translated here;
    // MakeScrollingText deals with it after creation.
    switch (spec.kind) {
    case CONTROL_GROUPBOX: style |= BS_GROUPBOX; break;
    case CONTROL_PUSHBUTTON: style |= BS_PUSHBUTTON; break;
    case CONTROL_CHECKBOX: style |= (s & STYLE_AUTOCHECK) ? BS_AUTOCHECKBOX : BS_CHECKBOX; break;
    case CONTROL_STATIC: style |= SS_LEFT; break;   // SS_LEFT is the word-wrapping static
    case CONTROL_EDIT:
        if (s & STYLE_READONLY) style |= ES_READONLY;
        if (s & STYLE_AUTOHSCROLL) style |= ES_AUTOHSCROLL;
        break;
    case CONTROL_LIST:
        if (s & STYLE_LIST_REPORT) style |= LVS_REPORT;
        if (s & STYLE_LIST_SINGLESEL) style |= LVS_SINGLESEL;
        if (s & STYLE_LIST_SHOWSELALWAYS) style |= LVS_SHOWSELALWAYS;
        if (s & STYLE_LIST_NOCOLUMNHEADER) style |= LVS_NOCOLUMNHEADER;
        if (s & STYLE_LIST_NOSORTHEADER) style |= LVS_NOSORTHEADER;
        break;
    case CONTROL_PROGRESS:
        if (s & STYLE_PROGRESS_SMOOTH) style |= PBS_SMOOTH;
        break;
    case CONTROL_ANIMATION: break;
    }
}

// An in-memory DLGTEMPLATE for a layout whose template is not among the module's resources.
class TemplateWriter {
public:
    void Word(WORD w) { data.push_back(w); }
    // Low word first, which is how a DWORD lies in memory on Windows.
    void DWord(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const std::string& text) {
        // The format wants UTF-16 units closed by a zero word, so an empty text is written as that
        // zero alone.
        for (wchar_t c : WideText(text)) Word(static_cast<WORD>(c));
        Word(0);
    }
    // Each control entry must start on a DWORD boundary. Counted in words from the start of the
    // template: 5 words are padded to 6, while 6 stay as they are.
    void AlignDWord() {
        if (data.size() % 2) Word(0);
    }
    std::vector<WORD> data;
};

// The extended form, as the resource compiler writes a DIALOGEX: with DS_SHELLFONT and "MS Shell
// Dlg 2" the dialog takes the system's dialog font, with its font links.
std::vector<WORD> BuildTemplate(const DialogLayout& layout) {
    TemplateWriter t;
    t.Word(1);   // version
    t.Word(0xFFFF);
    t.DWord(0);   // help id
    t.DWord(0);   // extended style
    t.DWord(DS_MODALFRAME | WS_POPUP | WS_CAPTION | DS_SHELLFONT);
    t.Word(static_cast<WORD>(layout.controls.size()));
    t.Word(0);
    t.Word(0);
    t.Word(static_cast<WORD>(layout.cx));
    t.Word(static_cast<WORD>(layout.cy));
    t.Word(0);   // no menu
    t.Word(0);   // the dialog class
    t.Text(layout.title);
    t.Word(static_cast<WORD>(layout.fontPoints));
    t.Word(FW_NORMAL);
    t.Word(MAKEWORD(FALSE, DEFAULT_CHARSET));   // not italic; the character set
    t.Text(layout.fontName);
    for (const ControlSpec& c : layout.controls) {
        t.AlignDWord();
        DWORD style, exStyle;
        StylesOf(c, style, exStyle);
        t.DWord(0);   // help id
        t.DWord(exStyle);
        t.DWord(style);
        t.Word(static_cast<WORD>(c.x));
        t.Word(static_cast<WORD>(c.y));
        t.Word(static_cast<WORD>(c.cx));
        t.Word(static_cast<WORD>(c.cy));
        t.DWord(static_cast<DWORD>(c.id));
        t.Text(ClassOf(c.kind));
        t.Text(c.text);
        t.Word(0);   // no creation data
    }
    return t.data;
}

// Wine draws a disabled button's text into a bitmap as wide as the text measures, in glyphs that
// come out wider, and the end of the text is lost ("Install Selected Updates" without its "!"):
// the text of a disabled push button is drawn again, whole, over the button's face, embossed as
// the system draws it.
void DrawDisabledText(HWND button) {
    RECT face;
    GetClientRect(button, &face);
    InflateRect(&face, -3, -3);
    if (face.right <= face.left || face.bottom <= face.top) return;
    const int length = GetWindowTextLengthW(button);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(button, &text[0], length + 1)));
    HDC dc = GetDC(button);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    RECT raised = face;
    OffsetRect(&raised, 1, 1);
    const UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    DrawTextW(dc, text.c_str(), -1, &raised, flags);
    SetTextColor(dc, GetSysColor(COLOR_3DSHADOW));
    DrawTextW(dc, text.c_str(), -1, &face, flags);
    SelectObject(dc, before);
    ReleaseDC(button, dc);
}

// Push buttons never act as the default button: Enter always means OK, even on a focused button.
// A disabled one gets its text drawn whole after every paint of the system's.
LRESULT CALLBACK NoDefaultButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (msg == WM_GETDLGCODE) {
        LRESULT code = DefSubclassProc(hwnd, msg, wParam, lParam);
        if (code & DLGC_DEFPUSHBUTTON) code = (code & ~DLGC_DEFPUSHBUTTON) | DLGC_UNDEFPUSHBUTTON;
        return code;
    }
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, NoDefaultButtonProc, 1);
    const LRESULT result = DefSubclassProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_UPDATEUISTATE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
        if (!IsWindowEnabled(hwnd) && IsWindowVisible(hwnd)) DrawDisabledText(hwnd);
        break;
    default: break;
    }
    return result;
}

int RowUnderPointer(HWND list) {
    LVHITTESTINFO hit = {};
    // The pointer is read afresh instead of from a message, so the tooltip's request for text,
    // which carries no position, can use this function too.
    GetCursorPos(&hit.pt);
    ScreenToClient(list, &hit.pt);
    int row = static_cast<int>(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // The flag test leaves out hits that lie on none of the item's parts.
    return row >= 0 && (hit.flags & LVHT_ONITEM) ? row : -1;
}

// The tooltip asks for its text once it shows: moving onto another row takes it down, so that
// it comes up again for that row.
LRESULT CALLBACK TipRowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    if (msg == WM_MOUSEMOVE) {
        // The pointer stays good: the list window is destroyed inside the modal loop, before
        // RunModal deletes the struct.
        auto* w = reinterpret_cast<ToolkitDialogWindow*>(data);
        if (w->tip && RowUnderPointer(hwnd) != w->tipRow) {
            w->tipRow = RowUnderPointer(hwnd);
            SendMessageA(w->tip, TTM_POP, 0, 0);
        }
    }
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, TipRowProc, 2);
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

const ControlSpec* FindSpec(const DialogLayout& layout, int id) {
    // Several controls may carry CONTROL_ID_NONE, so it stands for no particular control and
    // matches nothing. Other ids are unique, which RunModal checks.
    if (id == CONTROL_ID_NONE) return nullptr;
    for (const ControlSpec& c : layout.controls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

template <typename F>
void Guarded(ToolkitDialogWindow* w, F&& f) {
    // No exception may cross the system's dialog procedure: keep it, end the loop, rethrow later.
    try {
        f();
    } catch (...) {
        // The first exception wins. Once it is set, WM_COMMAND and WM_NOTIFY return before calling
        // a handler, and the -1 given to EndDialog never reaches the caller because RunModal
        // rethrows first.
        if (!w->error) w->error = std::current_exception();
        if (w->hwnd) ::EndDialog(w->hwnd, -1);
    }
}

bool ScrollsText(const ControlSpec* spec) {
    // Accepts null, so the result of FindSpec can be passed in directly.
    return spec && spec->kind == CONTROL_STATIC && (spec->style & STYLE_VSCROLL);
}

// A static cannot scroll: a read-only multi-line edit takes its place, id, font and text.
void MakeScrollingText(HWND dialog, int id) {
    HWND old = GetDlgItem(dialog, id);
    if (!old) return;
    RECT r;
    GetWindowRect(old, &r);
    // Window rectangles are in screen coordinates, while a child is placed in its parent's client
    // coordinates. Both corners are converted in one call.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(old, WM_GETFONT, 0, 0));
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    // If the edit cannot be made, the static stays and remains usable.
    if (!edit) return;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Stacking order is also tab order, so the new window is put right behind the old one while
    // that still exists. Destroying the old one afterwards leaves a single control with this id,
    // which GetDlgItem then finds.
    SetWindowPos(edit, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyWindow(old);
    ShowScrollBar(edit, SB_VERT, FALSE);
}

// A template's list holds its own rows; one that asks for them (LVS_OWNERDATA) takes its place,
// id, styles, font and tab order.
void MakeVirtualList(HWND dialog, int id) {
    HWND old = GetDlgItem(dialog, id);
    // LVS_OWNERDATA takes effect only at creation, which is why a new window is needed. A list
    // that already has it is left alone.
    if (!old || (GetWindowLongA(old, GWL_STYLE) & LVS_OWNERDATA)) return;
    RECT r;
    GetWindowRect(old, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(old, WM_GETFONT, 0, 0));
    HWND list = CreateWindowExW(static_cast<DWORD>(GetWindowLongA(old, GWL_EXSTYLE)), WC_LISTVIEWW, L"",
                                static_cast<DWORD>(GetWindowLongA(old, GWL_STYLE)) | LVS_OWNERDATA, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    // On failure the template's own list stays in place. Columns and image lists are not carried
    // over, so the exchange has to come before OnInitDialog fills the list.
    if (!list) return;
    // A window made by hand starts with the system font, not with the dialog's.
    SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(list, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyWindow(old);
}

// The scroll bar shows only while the text is taller than the box.
void FitScrollBar(HWND edit) {
    HDC dc = GetDC(edit);
    // A fresh device context does not know the control's font; without selecting it the line
    // height would be that of the stock font.
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(edit, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, before);
    ReleaseDC(edit, dc);
    RECT r;
    GetClientRect(edit, &r);
    // The fallback also keeps the division below from dividing by zero.
    const int lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 13;
    // Whole lines only: a box 100 pixels high with 13-pixel lines holds 7, so an eighth line
    // brings the bar.
    const int visible = (r.bottom - r.top) / lineHeight;
    // The bar takes width from the text and changes where it wraps, so it is hidden before the
    // lines are counted.
    ShowScrollBar(edit, SB_VERT, FALSE);
    int lines = static_cast<int>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
    if (lines > visible) ShowScrollBar(edit, SB_VERT, TRUE);
}

// Centred on the owner, else on the work area, and kept inside the owner's monitor.
void CentreDialog(HWND hwnd, HWND owner) {
    RECT self, around;
    GetWindowRect(hwnd, &self);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // Without an owner, the monitor the dialog itself lies on is used.
    GetMonitorInfoA(MonitorFromWindow(owner ? owner : hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // A minimised window reports a position off the screen, so such an owner is treated like none
    // for centring.
    if (owner && !IsIconic(owner))
        GetWindowRect(owner, &around);
    else
        around = monitor.rcWork;
    const int w = self.right - self.left, h = self.bottom - self.top;
    // An owner from 0 to 800 and a dialog 300 wide give x = 250.
    int x = around.left + (around.right - around.left - w) / 2;
    int y = around.top + (around.bottom - around.top - h) / 2;
    const RECT& work = monitor.rcWork;
    // Right and bottom are corrected before left and top. A dialog larger than the work area
    // therefore ends at its top left corner, with the caption in reach, and runs over on the far
    // sides.
    if (x + w > work.right) x = work.right - w;
    if (y + h > work.bottom) y = work.bottom - h;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Translated texts can be longer than the English the layout was drawn for: a wrapping label
// that needs more lines grows and pushes what is below it down, a button that needs more room
// grows and pushes its row right; group boxes around them and the dialog grow along. Texts
// that fit move nothing.
void FitTexts(HWND dialog) {
    struct Item {
        HWND hwnd;
        // r takes up the moves as texts are fitted one after another; was keeps the template's
        // rectangle, from which margins and box membership are worked out.
        RECT r, was;
    };
    std::vector<Item> items;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        items.push_back({c, r, r});
    }
    auto encloses = [](const RECT& a, const RECT& b) {
        // Shared edges count as enclosed, so a rectangle also encloses itself; callers leave out
        // the item itself.
        return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
    };
    for (Item& it : items) {
        wchar_t cls[32] = {};
        GetClassNameW(it.hwnd, cls, 32);
        LONG style = GetWindowLongW(it.hwnd, GWL_STYLE);
        // Static and Button both keep their type as a number in the lowest four bits, not as
        // separate flags, so it is compared whole.
        int type = style & 0x0F;
        bool label = !lstrcmpiW(cls, L"Static") && type == SS_LEFT && !(style & WS_VSCROLL);
        bool button = !lstrcmpiW(cls, L"Button") && type != BS_GROUPBOX;
        if (!label && !button) continue;
        // At most 511 characters are measured; a longer text is sized by its beginning.
        wchar_t text[512] = {};
        GetWindowTextW(it.hwnd, text, 512);
        HDC dc = GetDC(it.hwnd);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(it.hwnd, WM_GETFONT, 0, 0)));
        // The measurement starts from the present width. For a label DrawTextW wraps at that width
        // and sets the height; for a button it sets the width of the single line.
        RECT need = {0, 0, it.r.right - it.r.left, 0};
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | (label ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(it.hwnd, dc);
        // A copy, because the loops below change the item itself while still comparing the others
        // with where it stood.
        const RECT was = it.r;
        if (label && need.bottom > was.bottom - was.top) {
            // A label 16 pixels high that needs 29 gives dy = 13. Whatever starts at or below its
            // old bottom moves down by 13, and whatever began above it and reached at least as far
            // down grows by 13.
            const int dy = need.bottom - (was.bottom - was.top);
            for (Item& o : items) {
                if (o.r.top >= was.bottom)
                    OffsetRect(&o.r, 0, dy);
                else if (&o == &it || (o.r.top < was.top && o.r.bottom >= was.bottom))
                    o.r.bottom += dy;
            }
        } else if (button) {
            const bool box = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX;
            // Room beside the text: the check mark and a gap for a check box, both edges and a
            // little air for a push button.
            const int pad = box ? GetSystemMetrics(SM_CXMENUCHECK) + 6 : 2 * GetSystemMetrics(SM_CXEDGE) + 4;
            // With 2-pixel edges the pad is 8, so a button 75 wide whose text needs 90 grows by 90
            // + 8 - 75 = 23.
            const int dx = need.right + pad - (was.right - was.left);
            // Buttons are never narrowed, which keeps the drawn layout wherever the text fits.
            if (dx <= 0) continue;
            for (Item& o : items) {
                // Only controls to the right that overlap the button's height belong to its row;
                // those above and below stay.
                if (o.r.left >= was.right && o.r.top < was.bottom && o.r.bottom > was.top)
                    OffsetRect(&o.r, dx, 0);
                else if (&o == &it)
                    o.r.right += dx;
            }
            for (Item& o : items) {   // a group box keeps its margin round what it holds
                if (&o == &it || !encloses(o.was, was)) continue;
                int inner = 0, now = 0;
                for (const Item& m : items)
                    if (&m != &o && encloses(o.was, m.was)) {
                        inner = std::max<int>(inner, m.was.right);
                        now = std::max<int>(now, m.r.right);
                    }
                // If the box ended at 200 and its contents at 190, and these now reach 213, the
                // box ends at 213 + 200 - 190 = 223. The maximum keeps a box that is already
                // wider.
                o.r.right = std::max<int>(o.r.right, now + o.was.right - inner);
            }
        }
    }
    // The dialog keeps the margins it had round its controls.
    RECT client, used = {};
    GetClientRect(dialog, &client);
    // The union of the original rectangles shows how far the controls reached before, and so the
    // margin to the client edge.
    for (const Item& it : items) UnionRect(&used, &used, &it.was);
    int right = client.right, bottom = client.bottom;
    bool moved = false;
    for (const Item& it : items) {
        if (EqualRect(&it.was, &it.r)) continue;
        moved = true;
        MoveWindow(it.hwnd, it.r.left, it.r.top, it.r.right - it.r.left, it.r.bottom - it.r.top, FALSE);
        // With a client width of 300 and controls reaching 290, a control that now ends at 313
        // asks for a width of 323.
        right = std::max<int>(right, it.r.right + client.right - used.right);
        bottom = std::max<int>(bottom, it.r.bottom + client.bottom - used.bottom);
    }
    if (!moved) return;
    RECT outer;
    GetWindowRect(dialog, &outer);
    // SetWindowPos takes the outer size, so only the growth of the client area is added and the
    // frame and caption keep theirs. The position is corrected by CentreDialog afterwards.
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left + right - client.right,
                 outer.bottom - outer.top + bottom - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
}

// Windows draws the system's dialog font with its links to the faces of other scripts; Wine links
// only faces it knows by name, and GDI's glyph checks see no link. When the template's face lacks
// a character the player may read, every control takes an installed face that has them all, at
// the template font's size.
void SetUpFont(ToolkitDialogWindow* w, HWND dialog) {
    LOGFONTW lf = {};
    HFONT usual = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!usual || !GetObjectW(usual, sizeof lf, &lf)) return;
    const DialogLayout& layout = w->owner->Layout();
    std::vector<std::string> shown = {layout.title};
    for (const ControlSpec& c : layout.controls) shown.push_back(c.text);
    const std::string& language = PlayerLanguage();
    const std::string face = FaceCovering(Utf8Text(lf.lfFaceName), language, TextsToCover(language, shown));
    if (face == Utf8Text(lf.lfFaceName)) return;
    lstrcpynW(lf.lfFaceName, WideText(face).c_str(), LF_FACESIZE);
    lf.lfCharSet = DEFAULT_CHARSET;
    w->font = CreateFontIndirectW(&lf);
    if (!w->font) return;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(w->font), FALSE);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* w = reinterpret_cast<ToolkitDialogWindow*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        w = reinterpret_cast<ToolkitDialogWindow*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(w));
        w->hwnd = hwnd;
        w->created = true;
        const DialogLayout& layout = w->owner->Layout();
        for (const ControlSpec& c : layout.controls) {
            if (c.kind == CONTROL_PUSHBUTTON && c.id != CONTROL_ID_NONE) {
                if (HWND button = GetDlgItem(hwnd, c.id)) {
                    SetWindowSubclass(button, NoDefaultButtonProc, 1, 0);
                    SendMessageA(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
                }
            }
        }
        // A template from the resources holds the English labels: the layout's own (the
        // player's language) go to the controls in template order, which the layout keeps.
        HWND child = GetWindow(hwnd, GW_CHILD);
        for (const ControlSpec& c : layout.controls) {
            if (!child) break;
            if (!c.text.empty() && c.kind != CONTROL_EDIT) SetWindowTextW(child, WideText(c.text).c_str());
            child = GetWindow(child, GW_HWNDNEXT);
        }
        SetUpFont(w, hwnd);
        FitTexts(hwnd);
        for (const ControlSpec& c : layout.controls) {
            if (ScrollsText(&c) && c.id != CONTROL_ID_NONE) MakeScrollingText(hwnd, c.id);
            if (c.kind == CONTROL_LIST && c.id != CONTROL_ID_NONE) MakeVirtualList(hwnd, c.id);
        }
        for (const ControlSpec& c : layout.controls) {
            if (c.id != CONTROL_ID_NONE) w->controls[c.id] = GetDlgItem(hwnd, c.id);
        }
        SetWindowTextW(hwnd, WideText(layout.title).c_str());
        CentreDialog(hwnd, w->ownerWindow);
        BOOL focus = TRUE;
        Guarded(w, [&] { focus = w->owner->OnInitDialog() ? TRUE : FALSE; });
        return focus;
    }
    case WM_COMMAND: {
        if (!w || !w->hwnd || w->error) return FALSE;
        int id = LOWORD(wParam);
        int code = HIWORD(wParam);
        HWND from = reinterpret_cast<HWND>(lParam);
        const ControlSpec* spec = FindSpec(w->owner->Layout(), id);
        bool fromControl = spec && from && from == GetDlgItem(hwnd, id);
        if (!fromControl && id == IDOK) {
            Guarded(w, [&] { w->owner->OnOK(); });
            return TRUE;
        }
        if (!fromControl && id == IDCANCEL) {
            Guarded(w, [&] { w->owner->OnCancel(); });
            return TRUE;
        }
        if (fromControl && code == BN_CLICKED && IsWindowEnabled(from) &&
            (spec->kind == CONTROL_PUSHBUTTON || spec->kind == CONTROL_CHECKBOX)) {
            Guarded(w, [&] { w->owner->OnButtonClicked(id); });
            return TRUE;
        }
        if (fromControl && spec->kind == CONTROL_ANIMATION && code == ACN_STOP) {
            w->playing[id] = false;
            return TRUE;
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        if (!w || !w->hwnd || w->error) return FALSE;
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (w->tip && hdr->hwndFrom == w->tip && hdr->code == static_cast<UINT>(TTN_GETDISPINFOW)) {
            // The row under the pointer says its text; none, no tip.
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            w->tipRow = RowUnderPointer(GetDlgItem(hwnd, w->tipList));
            w->tipText = WideText(w->tipRow >= 0 ? w->owner->ListItemText(w->tipList, w->tipRow, w->tipColumn)
                                                 : std::string());
            info->lpszText = const_cast<wchar_t*>(w->tipText.c_str());
            return TRUE;
        }
        int id = static_cast<int>(hdr->idFrom);
        const ControlSpec* spec = FindSpec(w->owner->Layout(), id);
        if (!spec || spec->kind != CONTROL_LIST) return FALSE;
        if (hdr->code == static_cast<UINT>(LVN_GETDISPINFOA) || hdr->code == static_cast<UINT>(LVN_GETDISPINFOW)) {
            // Both forms: the list asks in the one its parent answers to.
            auto& rows = w->lists[id].rows;
            auto* item = &reinterpret_cast<NMLVDISPINFOA*>(lParam)->item;
            if (item->iItem < 0 || item->iItem >= static_cast<int>(rows.size()) || item->iSubItem < 0) return TRUE;
            const auto& row = rows[static_cast<size_t>(item->iItem)];
            const size_t column = static_cast<size_t>(item->iSubItem);
            // A cell without an image answers as one never given an image does: no room kept for it.
            if (item->mask & LVIF_IMAGE)
                item->iImage =
                        column < row.images.size() && row.images[column] >= 0 ? row.images[column] : I_IMAGECALLBACK;
            if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                const std::string& text = column < row.texts.size() ? row.texts[column] : std::string();
                if (hdr->code == static_cast<UINT>(LVN_GETDISPINFOA))
                    lstrcpynA(item->pszText, text.c_str(), item->cchTextMax);
                else
                    lstrcpynW(reinterpret_cast<LPWSTR>(item->pszText), WideText(text).c_str(), item->cchTextMax);
            }
            return TRUE;
        }
        if (hdr->code == static_cast<UINT>(LVN_KEYDOWN)) {
            // Space ticks the focused row as a click in its first column would.
            if (reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey != VK_SPACE) return FALSE;
            int row = static_cast<int>(
                    SendMessageA(hdr->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
            if (row < 0) return FALSE;
            Guarded(w, [&] { w->owner->OnListClick(id, row, 0); });
            return TRUE;
        }
        if (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
            auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
            if (w->selecting || change->iItem < 0 || !(change->uChanged & LVIF_STATE) ||
                !(change->uNewState & LVIS_SELECTED) || (change->uOldState & LVIS_SELECTED))
                return FALSE;
            // Only keys move the selection without a click that follows.
            if (GetKeyState(VK_LBUTTON) < 0) return FALSE;
            Guarded(w, [&] { w->owner->OnListSelect(id, change->iItem); });
            return FALSE;
        }
        if (hdr->code != static_cast<UINT>(NM_CLICK)) return FALSE;
        // The list tells the point of the click; the sub-item hit test finds row and column.
        LVHITTESTINFO hit = {};
        hit.pt = reinterpret_cast<NMITEMACTIVATE*>(lParam)->ptAction;
        SendMessageA(hdr->hwndFrom, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        int row = (hit.iItem >= 0 && (hit.flags & LVHT_ONITEM)) ? hit.iItem : -1;
        int column = row >= 0 ? hit.iSubItem : 0;
        int result = 0;
        Guarded(w, [&] { result = w->owner->OnListClick(id, row, column); });
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    case WM_NCDESTROY:
        if (w) w->hwnd = w->tip = nullptr;   // the tooltip, owned by the dialog, went before it
        return FALSE;
    }
    return FALSE;
}

}   // namespace

// ---- ImageList -------------------------------------------------------------------------------

ImageList::ImageList() = default;

ImageList::~ImageList() { Destroy(); }

bool ImageList::Create(int cx, int cy, int colourBits, int initial, int grow) {
    // Icons added earlier are dropped first, so a failed creation leaves an empty list and AddIcon
    // then answers -1.
    Destroy();
    // Depths are rounded up to the next one offered here: 4 gives 4, 5 to 8 give 8, and anything
    // higher gives 24.
    UINT depth = colourBits <= 4 ? ILC_COLOR4 : colourBits <= 8 ? ILC_COLOR8 : ILC_COLOR24;
    // The mask keeps the icons' transparent corners transparent on any row colour.
    HIMAGELIST list = ImageList_Create(cx, cy, depth | ILC_MASK, initial, grow);
    if (!list) return false;
    native = list;
    width = cx;
    height = cy;
    return true;
}

int ImageList::AddIcon(int iconResourceId) {
    if (!native) return -1;
    // The icon is loaded at the list's own size, from the module that holds this code and not from
    // the host program.
    HICON icon = static_cast<HICON>(
            LoadImageA(ThisModule(), MAKEINTRESOURCEA(iconResourceId), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!icon) return -1;
    int index = ImageList_AddIcon(static_cast<HIMAGELIST>(native), icon);
    // The image list has made its own copy, so ours is freed whether or not adding worked.
    DestroyIcon(icon);
    if (index < 0) return -1;
    // Added only on success, which keeps icons in step with the native indexes: entry 2 is the
    // resource behind image 2.
    icons.push_back(iconResourceId);
    return index;
}

void ImageList::Destroy() {
    if (native) ImageList_Destroy(static_cast<HIMAGELIST>(native));
    // Nulling the handle makes a second call harmless, as when the destructor follows an explicit
    // Destroy.
    native = nullptr;
    icons.clear();
}

// ---- ToolkitDialog ---------------------------------------------------------------------------

ToolkitDialog::ToolkitDialog(DialogLayout layout) : layout(std::move(layout)) {}

ToolkitDialog::~ToolkitDialog() {
    // Destroying the window still sends messages to DialogProc, which uses the struct, so the
    // struct is deleted after it.
    if (window && window->hwnd) DestroyWindow(window->hwnd);
    delete window;
    window = nullptr;
}

int ToolkitDialog::RunModal() {
    if (window) throw ToolkitLayoutException("the dialog is already running");
    // Checked before anything is created, so a throw leaves the dialog as it was. With a shared
    // id, FindSpec and GetDlgItem would reach only the first of the two controls.
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        for (size_t j = i + 1; j < layout.controls.size(); ++j) {
            if (layout.controls[i].id != CONTROL_ID_NONE && layout.controls[i].id == layout.controls[j].id)
                throw ToolkitLayoutException("two controls share id " + std::to_string(layout.controls[i].id));
        }
    }
    InitControls();

    window = new ToolkitDialogWindow;
    window->owner = this;
    // Runs can nest. Each keeps the one around it in this local and puts it back at the end, so
    // message boxes find the innermost dialog.
    ToolkitDialogWindow* outer = runningWindow;
    runningWindow = window;

    // The game's window, when this thread has one active: it owns the dialog, which disables it.
    HWND owner = GetActiveWindow();
    // An invisible window makes no useful owner; without one the dialog is centred on the work
    // area.
    if (owner && !IsWindowVisible(owner)) owner = nullptr;
    window->ownerWindow = owner;

    HINSTANCE module = ThisModule();
    INT_PTR result;
    // A templateId of 0 means there is no resource, and so does one the module does not hold; both
    // lead to the template built in memory.
    HRSRC found = layout.templateId ? FindResourceA(module, MAKEINTRESOURCEA(layout.templateId), RT_DIALOG) : nullptr;
    if (found) {
        result = DialogBoxParamW(module, MAKEINTRESOURCEW(layout.templateId), owner, DialogProc,
                                 reinterpret_cast<LPARAM>(window));
    } else {
        // The buffer has to stay alive while the dialog is created from it.
        std::vector<WORD> memory = BuildTemplate(layout);
        result = DialogBoxIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()), owner, DialogProc,
                                         reinterpret_cast<LPARAM>(window));
    }
    // Read at once, since the calls that follow may overwrite it.
    DWORD lastError = GetLastError();
    // The dialog manager enables the owner again; it gets the activation back from us.
    if (owner && IsWindow(owner)) {
        // IsWindow is asked first because the owner may have been destroyed while the dialog was
        // up.
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }

    runningWindow = outer;
    // Both values are copied out before the struct that holds them is deleted. The pointer is
    // cleared before any throw, so the dialog can be run again after a failure.
    std::exception_ptr error = window->error;
    bool built = window->created;
    delete window;
    window = nullptr;

    // The handler's exception comes first: it tells more than the result of the dialog call.
    if (error) std::rethrow_exception(error);
    if (!built)
        throw ToolkitDisplayException("cannot create the dialog window (error " + std::to_string(lastError) + ")");
    // Reached only after a normal end. The window is already gone here, so OnDestroyed can no
    // longer read or change controls.
    OnDestroyed();
    return static_cast<int>(result);
}

void ToolkitDialog::EndDialog(int result) {
    // The system only marks the dialog as ended: the handler that called this runs on with its
    // controls still in place, and the loop stops after it returns.
    if (window && window->hwnd) ::EndDialog(window->hwnd, result);
}

bool ToolkitDialog::HasWindow() const { return window && window->hwnd && IsWindow(window->hwnd); }

namespace {

HWND ControlOf(const ToolkitDialog* dialog, int id, int kindMask) {
    if (!dialog->HasWindow()) return nullptr;
    const ControlSpec* spec = FindSpec(dialog->Layout(), id);
    // Each kind has one bit in the mask, so a list call given the id of a button is turned away
    // here instead of sending a message the button would take for something else.
    if (!spec || !(kindMask & (1 << spec->kind))) return nullptr;
    // A lookup that does not insert: before WM_INITDIALOG has filled the map, each id answers
    // null.
    auto known = dialog->window->controls.find(id);
    return known != dialog->window->controls.end() ? known->second : nullptr;
}

// Covers kind values 0 to 7; a kind with value 8 or more would need a wider mask.
constexpr int ANY_KIND = 0xFF;
constexpr int KIND(ControlKind k) { return 1 << k; }

std::string WindowText(HWND hwnd) {
    if (!hwnd) return std::string();
    int n = GetWindowTextLengthW(hwnd);
    // One more for the closing zero that GetWindowTextW writes. The reported length may be larger
    // than the text, so the string is cut to the count really copied.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, &text[0], n + 1);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return Utf8Text(text);
}

}   // namespace

void ToolkitDialog::SetTitle(const std::string& text) {
    // Stored even without a window, so a title set before RunModal is the one the dialog opens
    // with.
    layout.title = text;
    if (HasWindow()) SetWindowTextW(window->hwnd, WideText(text).c_str());
}

std::string ToolkitDialog::GetTitle() const { return HasWindow() ? WindowText(window->hwnd) : std::string(); }

void ToolkitDialog::SetControlText(int id, const std::string& text) {
    HWND c = ControlOf(this, id, ANY_KIND);
    if (!c) return;
    if (!ScrollsText(FindSpec(Layout(), id))) {
        SetWindowTextW(c, WideText(text).c_str());
        // A text set after start-up is fitted as the start-up ones were (Done becomes Abort).
        FitTexts(window->hwnd);
        return;
    }
    // An edit breaks lines at CR LF only.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
        lines += text[i];
    }
    SetWindowTextW(c, WideText(lines).c_str());
    FitScrollBar(c);
}

std::string ToolkitDialog::GetControlText(int id) const {
    std::string text = WindowText(ControlOf(this, id, ANY_KIND));
    if (!ScrollsText(FindSpec(Layout(), id))) return text;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // Undoes what SetControlText added, so callers see plain line feeds. A carriage return
        // without a line feed behind it is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    return plain;
}

void ToolkitDialog::EnableControl(int id, bool enable) {
    if (HWND c = ControlOf(this, id, ANY_KIND)) EnableWindow(c, enable ? TRUE : FALSE);
}

bool ToolkitDialog::IsControlEnabled(int id) const {
    HWND c = ControlOf(this, id, ANY_KIND);
    return c && IsWindowEnabled(c);
}

int ToolkitDialog::ClientWidth(int id) const {
    HWND c = ControlOf(this, id, ANY_KIND);
    if (!c) return 0;
    RECT r;
    GetClientRect(c, &r);
    // Less a vertical scroll bar that shows: the dialog fits its columns again when one comes.
    return r.right - r.left;
}

void ToolkitDialog::SetFocusTo(int id) {
    // Goes through the dialog manager instead of SetFocus, so that its own record of the focused
    // control and the default button stays right.
    if (HWND c = ControlOf(this, id, ANY_KIND))
        SendMessageA(window->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
}

int ToolkitDialog::FocusedControl() const {
    // While another window is active no control counts as focused, even if the dialog would give
    // it back the focus later.
    if (!HasWindow() || GetActiveWindow() != window->hwnd) return CONTROL_ID_NONE;
    HWND focus = GetFocus();
    // A control's own child (an edit's, a list's header) counts as the control.
    while (focus && GetParent(focus) != window->hwnd) focus = GetParent(focus);
    // The climb ends in null when the focus was on the dialog itself or outside it.
    if (!focus || !IsWindowEnabled(focus)) return CONTROL_ID_NONE;
    const int id = GetDlgCtrlID(focus);
    return FindSpec(Layout(), id) ? id : CONTROL_ID_NONE;
}

bool ToolkitDialog::IsActive() const { return HasWindow() && GetActiveWindow() == window->hwnd; }

void ToolkitDialog::Activate() {
    if (!HasWindow()) return;
    // The system may refuse to bring a window to the front; the second call still activates it
    // within this thread.
    SetForegroundWindow(window->hwnd);
    SetActiveWindow(window->hwnd);
}

void ToolkitDialog::PumpEvents(int timeoutMs) { ToolkitDispatchReports(timeoutMs); }

void ToolkitDialog::SetCheck(int id, int state) {
    if (HWND c = ControlOf(this, id, KIND(CONTROL_CHECKBOX)))
        SendMessageA(c, BM_SETCHECK, state ? BST_CHECKED : BST_UNCHECKED, 0);
}

int ToolkitDialog::GetCheck(int id) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_CHECKBOX));
    return c && SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

// ---- List ------------------------------------------------------------------------------------

int ToolkitDialog::ListInsertColumn(int id, int column, const std::string& title, int width) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return -1;
    // A writable copy, because the structure takes a non-const pointer. For an empty title the
    // pointer leads to the closing zero.
    std::wstring wide = WideText(title);
    LVCOLUMNW col = {};
    col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = width;
    col.pszText = &wide[0];
    // Ties the column to the cell of the same number in each row's texts.
    col.iSubItem = column;
    return static_cast<int>(SendMessageW(c, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&col)));
}

int ToolkitDialog::ListColumnWidth(int id, int column) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    // ListColumnCount answers 0 for a list without a header, so every column is then out of range.
    if (!c || column < 0 || column >= ListColumnCount(id)) return 0;
    return static_cast<int>(SendMessageA(c, LVM_GETCOLUMNWIDTH, column, 0));
}

void ToolkitDialog::ListSetColumnWidth(int id, int column, int width) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (c && column >= 0 && column < ListColumnCount(id))
        SendMessageA(c, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width, 0));
}

int ToolkitDialog::ListColumnCount(int id) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return 0;
    // The list view has no message for its number of columns, but its header control does.
    HWND header = reinterpret_cast<HWND>(SendMessageA(c, LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void ToolkitDialog::ListSetExtendedStyle(int id, uint32_t styles) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return;
    DWORD ex = 0;
    if (styles & LISTEX_FULLROWSELECT) ex |= LVS_EX_FULLROWSELECT;
    if (styles & LISTEX_SUBITEMIMAGES) ex |= LVS_EX_SUBITEMIMAGES;
    // The mask covers all bits, so this replaces the styles instead of adding to them; LISTEX_NONE
    // turns both off.
    SendMessageA(c, LVM_SETEXTENDEDLISTVIEWSTYLE, ~0u, ex);
}

uint32_t ToolkitDialog::ListExtendedStyle(int id) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return LISTEX_NONE;
    DWORD ex = static_cast<DWORD>(SendMessageA(c, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // Only the two styles the toolkit knows are translated back; others the control may have are
    // left out.
    uint32_t styles = LISTEX_NONE;
    if (ex & LVS_EX_FULLROWSELECT) styles |= LISTEX_FULLROWSELECT;
    if (ex & LVS_EX_SUBITEMIMAGES) styles |= LISTEX_SUBITEMIMAGES;
    return styles;
}

void ToolkitDialog::ListSetImageList(int id, ImageList* images) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return;
    // The image list belongs to the caller, so the list must not destroy it with itself.
    SetWindowLongA(c, GWL_STYLE, GetWindowLongA(c, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    // Passing null takes the images away from the list.
    SendMessageA(c, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images ? images->native : nullptr));
}

namespace {

// The rows of list `id` and its window, or nulls.
ToolkitDialogWindow::Rows* RowsOf(const ToolkitDialog* dialog, int id, HWND* list = nullptr) {
    HWND c = ControlOf(dialog, id, KIND(CONTROL_LIST));
    if (list) *list = c;
    // The first access for a list creates its empty entry, so a list never filled counts 0 rows.
    return c ? &dialog->window->lists[id] : nullptr;
}

ToolkitDialogWindow::Row* RowAt(ToolkitDialogWindow::Rows* rows, int row) {
    // Null is accepted so that the result of RowsOf can be handed on directly. The pointer
    // returned holds only until a row is inserted or erased.
    if (!rows || row < 0 || row >= static_cast<int>(rows->rows.size())) return nullptr;
    return &rows->rows[static_cast<size_t>(row)];
}

template <typename T>
T& Cell(std::vector<T>& cells, int column, const T& empty) {
    // Writing column 3 of a row with one cell grows it to 4 and fills the gap with the empty
    // value. Callers refuse negative columns first, since the cast would turn them into huge
    // sizes.
    if (cells.size() <= static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column) + 1, empty);
    return cells[static_cast<size_t>(column)];
}

// Tells the list how many rows there are; the rows in sight are asked for again when drawn.
void Recount(HWND list, const ToolkitDialogWindow::Rows& rows) {
    // While frozen only our rows change; ListFreeze gives the list the count once, at the end.
    if (rows.frozen) return;
    SendMessageA(list, LVM_SETITEMCOUNT, rows.rows.size(), LVSICF_NOSCROLL);
    InvalidateRect(list, nullptr, TRUE);
}

void RedrawRow(HWND list, const ToolkitDialogWindow::Rows& rows, int row) {
    // The first and last row to redraw are the same, so the rest of the list is left alone.
    if (!rows.frozen) SendMessageA(list, LVM_REDRAWITEMS, row, row);
}

}   // namespace

int ToolkitDialog::ListItemCount(int id) const {
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id);
    return rows ? static_cast<int>(rows->rows.size()) : 0;
}

int ToolkitDialog::ListInsertItem(int id, int row, const std::string& text, int image) {
    HWND c = nullptr;
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id, &c);
    if (!rows || row < 0) return -1;
    // A row past the end is appended: with 5 rows, row 99 goes in as 5, and 5 is returned.
    if (row > static_cast<int>(rows->rows.size())) row = static_cast<int>(rows->rows.size());
    ToolkitDialogWindow::Row item;
    item.texts.push_back(text);
    item.images.push_back(image);
    rows->rows.insert(rows->rows.begin() + row, std::move(item));
    Recount(c, *rows);
    return row;
}

bool ToolkitDialog::ListDeleteItem(int id, int row) {
    HWND c = nullptr;
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id, &c);
    if (!RowAt(rows, row)) return false;
    // The list keeps the selection by row number: a later selected row moves up with its row.
    const int selected = rows->frozen ? -1 : ListSelectedRow(id);
    // The selection was read before this because the numbers shift here. With row 5 selected,
    // deleting row 2 moves the selection to 4, deleting row 7 leaves it, and deleting row 5 clears
    // it.
    rows->rows.erase(rows->rows.begin() + row);
    Recount(c, *rows);
    if (selected == row)
        ListSelectRow(id, -1);
    else if (selected > row)
        ListSelectRow(id, selected - 1);
    return true;
}

void ToolkitDialog::ListSetItemText(int id, int row, int column, const std::string& text) {
    HWND c = nullptr;
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id, &c);
    ToolkitDialogWindow::Row* item = RowAt(rows, row);
    if (!item || column < 0) return;
    std::string& cell = Cell(item->texts, column, std::string());
    // An unchanged text causes no redraw, so callers may write the same value again and again
    // without flicker.
    if (cell == text) return;
    cell = text;
    RedrawRow(c, *rows, row);
}

std::string ToolkitDialog::ListItemText(int id, int row, int column) const {
    ToolkitDialogWindow::Row* item = RowAt(RowsOf(this, id), row);
    if (!item || column < 0 || static_cast<size_t>(column) >= item->texts.size()) return std::string();
    // As the list shows it: a text in the ANSI code page reads back as UTF-8 too.
    return Utf8Text(WideText(item->texts[static_cast<size_t>(column)]));
}

void ToolkitDialog::ListSetItemImage(int id, int row, int column, int image) {
    HWND c = nullptr;
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id, &c);
    ToolkitDialogWindow::Row* item = RowAt(rows, row);
    if (!item || column < 0) return;
    int& cell = Cell(item->images, column, -1);
    // Any negative image is stored as -1, so the comparison has to use that form as well.
    if (cell == (image < 0 ? -1 : image)) return;
    cell = image < 0 ? -1 : image;
    RedrawRow(c, *rows, row);
}

int ToolkitDialog::ListItemImage(int id, int row, int column) const {
    ToolkitDialogWindow::Row* item = RowAt(RowsOf(this, id), row);
    if (!item || column < 0 || static_cast<size_t>(column) >= item->images.size()) return -1;
    return item->images[static_cast<size_t>(column)];
}

void ToolkitDialog::ListSetItemData(int id, int row, void* data) {
    // Only the pointer is stored; nothing here frees what it points to, also not when the row is
    // deleted.
    if (ToolkitDialogWindow::Row* item = RowAt(RowsOf(this, id), row)) item->data = data;
}

void* ToolkitDialog::ListItemData(int id, int row) const {
    ToolkitDialogWindow::Row* item = RowAt(RowsOf(this, id), row);
    return item ? item->data : nullptr;
}

void ToolkitDialog::ListFreeze(int id, bool frozen) {
    HWND c = nullptr;
    ToolkitDialogWindow::Rows* rows = RowsOf(this, id, &c);
    // Freezing does not nest: a second freeze changes nothing, and the first thaw ends it.
    if (!rows || rows->frozen == frozen) return;
    rows->frozen = frozen;
    if (frozen) {
        SendMessageA(c, WM_SETREDRAW, FALSE, 0);
        return;
    }
    // The selection and focus stay with rows that are still there.
    const int count = static_cast<int>(rows->rows.size());
    // The count is brought up to date while drawing is still off, so the list does not paint
    // between the steps.
    SendMessageA(c, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    // If 10 rows shrank to 4 while row 7 was selected, that selection is cleared.
    if (ListSelectedRow(id) >= count) ListSelectRow(id, -1);
    SendMessageA(c, WM_SETREDRAW, TRUE, 0);
    // Turning redraw on does not paint what changed meanwhile, so the whole list is marked for
    // drawing.
    InvalidateRect(c, nullptr, TRUE);
}

void ToolkitDialog::ListSetTipColumn(int id, int column) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c || window->tip) return;
    window->tipList = id;
    window->tipColumn = column;
    // A tooltip of our own: the list's item tips cover only its first column.
    window->tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window->hwnd, nullptr,
                                  ThisModule(), nullptr);
    if (!window->tip) return;
    if (window->font) SendMessageW(window->tip, WM_SETFONT, reinterpret_cast<WPARAM>(window->font), FALSE);
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window->hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(c);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(window->tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SetWindowSubclass(c, TipRowProc, 2, reinterpret_cast<DWORD_PTR>(window));
}

void ToolkitDialog::ListSelectRow(int id, int row) {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return;
    // The list sends its change notices while the messages below are still being handled, so the
    // flag has to be up around all of them for DialogProc to ignore them.
    window->selecting = true;
    LVITEMA item = {};
    // The mask names the bits to change. With state 0 they are cleared, and the same item sets
    // them further down.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    // One row at most is selected and one focused: clearing those two spares a walk over all.
    for (UINT which : {LVNI_SELECTED, LVNI_FOCUSED}) {
        const int old = static_cast<int>(SendMessageA(c, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), which));
        // The target row is skipped, so selecting a row that is already selected does not switch
        // it off and on again.
        if (old >= 0 && old != row) SendMessageA(c, LVM_SETITEMSTATE, old, reinterpret_cast<LPARAM>(&item));
    }
    // Row -1, or one past the end, only clears the selection.
    if (row >= 0 && row < ListItemCount(id)) {
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(c, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
        SendMessageA(c, LVM_ENSUREVISIBLE, row, FALSE);
    }
    window->selecting = false;
}

int ToolkitDialog::ListSelectedRow(int id) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_LIST));
    if (!c) return -1;
    return static_cast<int>(SendMessageA(c, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// ---- Progress bar ----------------------------------------------------------------------------

void ToolkitDialog::ProgressSetRange(int id, int low, int high) {
    if (HWND c = ControlOf(this, id, KIND(CONTROL_PROGRESS))) SendMessageA(c, PBM_SETRANGE32, low, high);
}

void ToolkitDialog::ProgressRange(int id, int& low, int& high) const {
    // Set first, so the caller gets defined values even when there is no such control.
    low = high = 0;
    HWND c = ControlOf(this, id, KIND(CONTROL_PROGRESS));
    if (!c) return;
    PBRANGE range = {};
    SendMessageA(c, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    low = range.iLow;
    high = range.iHigh;
}

void ToolkitDialog::ProgressSetPos(int id, int pos) {
    if (HWND c = ControlOf(this, id, KIND(CONTROL_PROGRESS))) SendMessageA(c, PBM_SETPOS, pos, 0);
}

int ToolkitDialog::ProgressPos(int id) const {
    HWND c = ControlOf(this, id, KIND(CONTROL_PROGRESS));
    return c ? static_cast<int>(SendMessageA(c, PBM_GETPOS, 0, 0)) : 0;
}

// ---- Animation -------------------------------------------------------------------------------

bool ToolkitDialog::AnimationOpen(int id, int clipId) {
    HWND c = ControlOf(this, id, KIND(CONTROL_ANIMATION));
    if (!c) return false;
    // Noted before the clip is opened, so a failed open also leaves the animation recorded as not
    // playing.
    window->playing[id] = false;
    if (!SendMessageA(c, ACM_OPENA, reinterpret_cast<WPARAM>(ThisModule()),
                      reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(clipId))))
        return false;
    // Wine's control stays blank until a frame is decoded; a seek to frame 0 shows the first one.
    SendMessageA(c, ACM_PLAY, 1, MAKELONG(0, 0));
    return true;
}

bool ToolkitDialog::AnimationPlay(int id, int from, int to, int repeat) {
    HWND c = ControlOf(this, id, KIND(CONTROL_ANIMATION));
    if (!c) return false;
    // An end frame of 0xFFFF means the last one, so from 0 and to -1 plays the whole clip. Frame
    // numbers are cut to 16 bits.
    LPARAM range = MAKELONG(static_cast<WORD>(from), to < 0 ? 0xFFFF : static_cast<WORD>(to));
    // A repeat of -1 plays until stopped; the cast keeps that bit pattern.
    bool ok = SendMessageA(c, ACM_PLAY, static_cast<WPARAM>(repeat), range) != 0;
    window->playing[id] = ok;
    return ok;
}

void ToolkitDialog::AnimationStop(int id) {
    HWND c = ControlOf(this, id, KIND(CONTROL_ANIMATION));
    if (!c) return;
    SendMessageA(c, ACM_STOP, 0, 0);
    SendMessageA(c, ACM_PLAY, 1, MAKELONG(0, 0));   // seek: show the first frame
    // Stopping counts at once, without waiting for a notice from the control.
    window->playing[id] = false;
}

bool ToolkitDialog::AnimationIsPlaying(int id) const {
    if (!ControlOf(this, id, KIND(CONTROL_ANIMATION))) return false;
    auto it = window->playing.find(id);
    return it != window->playing.end() && it->second;
}

// ---- Message boxes ---------------------------------------------------------------------------

MessageBoxAnswer ToolkitMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                   MessageBoxIcon icon) {
    UINT type = buttons == MB_BUTTONS_YESNO ? MB_YESNO : MB_OK;
    switch (icon) {
    case MB_ICON_STOP: type |= MB_ICONSTOP; break;
    case MB_ICON_QUESTION: type |= MB_ICONQUESTION; break;
    case MB_ICON_EXCLAMATION: type |= MB_ICONEXCLAMATION; break;
    case MB_ICON_NONE: break;
    }
    // With the dialog as owner the box keeps it disabled until answered. The variable is per
    // thread, so a box opened from another thread has no owner.
    HWND owner = runningWindow && runningWindow->hwnd ? runningWindow->hwnd : nullptr;
    int answer = MessageBoxA(owner, text.c_str(), caption.c_str(), type);
    if (answer == IDYES) return MB_ANSWER_YES;
    if (answer == IDNO) return MB_ANSWER_NO;
    // Also the answer when the box could not be shown at all, so a yes-or-no question can come
    // back as MB_ANSWER_OK.
    return MB_ANSWER_OK;
}
