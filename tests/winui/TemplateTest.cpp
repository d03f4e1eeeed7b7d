// Dialog template 1001 as the resource compiler stored it: styles, font, every control.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace {

// One control of the template, in dialog units. The test fills one from the resource and compares
// it with one from its table.
struct Item {
    int id;
    std::string cls;   // class name, or the ordinal's name
    std::string text;
    int x, y, cx, cy;
    DWORD style, exStyle;
};

// Walks the template by moving p forward. The fields have no names or offsets in the data, so the
// calls must follow the stored order exactly, and an unwanted field still has to be read.
class Reader {
public:
    explicit Reader(const BYTE* p) : p(p) {}
    WORD Word() {
        WORD w;
        memcpy(&w, p, 2);
        p += 2;
        return w;
    }
    DWORD DWord() {
        DWORD d;
        // A DWORD may sit at an address that is not a multiple of four, hence the copy in place of
        // a cast.
        memcpy(&d, p, 4);
        p += 4;
        return d;
    }
    // Reads a field with three forms: a zero word is an empty text, 0xFFFF is followed by a class
    // number, and otherwise it is a UTF-16 text up to its zero word. Characters are cut to their
    // low byte, which is enough for the ASCII texts expected here.
    std::string SzOrOrd() {
        WORD first = Word();
        if (first == 0) return std::string();
        if (first == 0xFFFF) {
            switch (WORD ord = Word()) {
            case 0x80: return "Button";
            case 0x81: return "Edit";
            case 0x82: return "Static";
            default: return "#" + std::to_string(ord);
            }
        }
        std::string s(1, static_cast<char>(first));
        while (WORD c = Word()) s += static_cast<char>(c);
        return s;
    }
    // Rounds the address itself up to a multiple of four: one ending in 2 moves on by two bytes,
    // one ending in 4 stays.
    void Align() {
        while (reinterpret_cast<uintptr_t>(p) % 4) ++p;
    }
    const BYTE* p;
};

// Finds the module by the address of this very function, so it works in a program and in a DLL
// alike. The reference count is left as it was, so there is nothing to free.
HMODULE ThisModule() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &m);
    return m;
}

TEST(DialogTemplate, MatchesTheUpdaterLayoutExactly) {
    HRSRC res = FindResourceA(ThisModule(), MAKEINTRESOURCEA(1001), reinterpret_cast<LPCSTR>(RT_DIALOG));
    ASSERT_NE(res, nullptr);
    Reader r(static_cast<const BYTE*>(LockResource(LoadResource(ThisModule(), res))));
    // These two words mark the extended format. A plain template orders its fields differently and
    // the reads below would be misplaced, so the test stops here if they differ.
    ASSERT_EQ(r.Word(), 1);   // DLGTEMPLATEEX
    ASSERT_EQ(r.Word(), 0xFFFF);
    r.DWord();   // help id
    DWORD exStyle = r.DWord();
    DWORD style = r.DWord();
    WORD count = r.Word();
    short box[4];
    // Position and size as x, y, cx, cy; the checks below look at the size, in box[2] and box[3].
    for (short& v : box) v = static_cast<short>(r.Word());
    EXPECT_EQ(r.SzOrOrd(), "");   // no menu
    EXPECT_EQ(r.SzOrOrd(), "");   // the dialog class
    r.SzOrOrd();   // title, replaced at start-up
    WORD points = r.Word();
    r.Word();   // weight
    r.Word();   // italic, charset
    std::string font = r.SzOrOrd();

    // DS_SHELLFONT with "MS Shell Dlg 2": the system's dialog font, with its links to other scripts
    EXPECT_EQ(style, static_cast<DWORD>(DS_SHELLFONT | WS_POPUP | WS_CAPTION | DS_MODALFRAME));
    EXPECT_EQ(style & WS_SYSMENU, 0u) << "no system menu, so no close button";
    EXPECT_EQ(exStyle, 0u);
    EXPECT_EQ(box[2], 344);
    EXPECT_EQ(box[3], 189);
    EXPECT_EQ(points, 8);
    EXPECT_EQ(font, "MS Shell Dlg 2");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    const std::vector<Item> expected = {
            {-1, "Button", "Available Updates", 8, 8, 332, 137, child | BS_GROUPBOX, 0},
            {1000, "SysListView32", "", 16, 35, 220, 89,
             child | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER |
                     WS_TABSTOP,
             WS_EX_CLIENTEDGE},
            {1005, "Button", "Install Selected Updates!", 96, 128, 96, 12, child | BS_PUSHBUTTON | WS_TABSTOP, 0},
            {-1, "Button", "Description", 241, 31, 92, 93, child | BS_GROUPBOX, 0},
            {1002, "msctls_progress32", "", 8, 172, 268, 8, child, WS_EX_STATICEDGE},
            {1014, "Button", "Cancel", 284, 170, 52, 12, child | BS_PUSHBUTTON | WS_TABSTOP, 0},
            {1006, "Edit", "", 8, 153, 268, 12, child | ES_LEFT | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP,
             WS_EX_STATICEDGE},
            {1004, "Button", "Refesh List", 16, 128, 60, 12, child | BS_PUSHBUTTON | WS_TABSTOP, 0},
            {-1, "Static", "Select the updates you want by checking the boxes.", 20, 21, 171, 8,
             child | SS_LEFT | WS_GROUP, 0},
            {1013, "SysAnimate32", "", 294, 147, 24, 16, child | WS_TABSTOP, WS_EX_CLIENTEDGE},
            {1016, "Static", "", 247, 45, 80, 73, child | SS_LEFT, 0},
            {1017, "Button", "Show All", 205, 130, 64, 8, child | BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    };
    // The loop reads one stored control for each expected one, so a different count has to stop
    // the test before it.
    ASSERT_EQ(count, expected.size());
    // The table is in stored order, which is also the order in which Tab visits the controls.
    for (const Item& want : expected) {
        SCOPED_TRACE(want.text.empty() ? std::to_string(want.id) : want.text);
        // A control's entry starts on a four-byte boundary, but the font name or the previous
        // entry may end between two.
        r.Align();
        r.DWord();   // help id
        Item got;
        got.exStyle = r.DWord();
        got.style = r.DWord();
        got.x = static_cast<short>(r.Word());
        got.y = static_cast<short>(r.Word());
        got.cx = static_cast<short>(r.Word());
        got.cy = static_cast<short>(r.Word());
        // The extended format keeps the id in 32 bits; a stored 0xFFFFFFFF turns back into the -1
        // of the table.
        got.id = static_cast<int>(r.DWord());
        got.cls = r.SzOrOrd();
        got.text = r.SzOrOrd();
        // The entry ends with the byte count of its creation data; skipping those bytes keeps the
        // next entry readable.
        WORD extra = r.Word();
        r.p += extra;
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(lstrcmpiA(got.cls.c_str(), want.cls.c_str()), 0) << got.cls;   // class names ignore case
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        // Only the instruction text starts a group; no push button is the default one.
        EXPECT_EQ(got.style, want.style) << std::hex << got.style << " vs " << want.style;
        EXPECT_EQ(got.exStyle, want.exStyle);
    }
}

TEST(DialogTemplate, IconsAndClipAreResources) {
    for (int id : {1008, 1009, 1010, 1011, 1013, 1015, 1016, 1017}) {
        SCOPED_TRACE(id);
        // Loaded without LR_SHARED, so the icon belongs to the test, which destroys it below.
        HICON icon = static_cast<HICON>(LoadImageA(ThisModule(), MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        // GetIconInfo hands out copies of the bitmaps, which the caller must delete; a
        // black-and-white icon has no colour bitmap.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm = {};
        GetObject(info.hbmMask, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 16);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    HRSRC clip = FindResourceA(ThisModule(), MAKEINTRESOURCEA(1006), "AVI");
    ASSERT_NE(clip, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(ThisModule(), clip)));
    // A RIFF file starts with its tag, then four bytes of size, then the form type at offset 8.
    EXPECT_EQ(std::string(bytes, 4), "RIFF");
    EXPECT_EQ(std::string(bytes + 8, 4), "AVI ");
}

}   // namespace
