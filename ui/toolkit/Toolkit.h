// The small UI toolkit the updater dialog stands on: one modal dialog built from a control layout.
#pragma once

// What every backend (Toolkit_win32.cpp, Toolkit_fltk.cpp, Toolkit_headless.cpp) must do
// -----------------------------------------------------------------------------------------
// One backend is linked into a program; it defines every non-inline member of ToolkitDialog
// and ImageList below and ToolkitMessageBox. No backend header leaks into this file. The FLTK
// and headless backends keep their controls' state in ControlState.h, whose ControlState.cpp
// defines the members that only read or store that state.
//
// Building the window (RunModal):
//  - Build the dialog from `DialogLayout`: size and control positions are in dialog units of
//    the layout's font (Win32: the resource template `templateId` when the module holds one,
//    else the layout in memory; FLTK: "MS Shell Dlg 2" 8 pt base units, 6 x 13 px per 4 x 8 DLU,
//    so x_px = dlu * 6 / 4 and y_px = dlu * 13 / 8; headless: the same arithmetic, no pixels).
//  - The frame has a caption and no close button; no push button is the default button.
//  - Control ids are the layout's; `CONTROL_ID_NONE` controls cannot be addressed.
//  - Then call OnInitDialog() once, before the window is first shown. If it throws, destroy
//    what was built and let the exception leave RunModal.
//  - Throw a ToolkitException (or a subclass) when the window cannot be built at all (no
//    display, bad layout); never return a half-built dialog.
//
// The modal loop:
//  - Runs until EndDialog; RunModal then calls OnDestroyed() while the controls still exist
//    (as WM_DESTROY does), destroys the window and returns the result given to EndDialog.
//    HasWindow() is false from then on.
//  - Enter calls OnOK(), Esc calls OnCancel(), in every mode and whatever control has focus
//    (also a focused or disabled push button: Enter never clicks a button).
//  - While the loop runs, the downloader's reports are dispatched on this thread: every backend
//    calls ToolkitDispatchReports() whenever reports may be waiting (POSIX: when the descriptor
//    ToolkitWakeHandle() becomes readable; headless: every turn of its loop; Win32: the hidden
//    notify windows get their messages from the dialog's own message loop, so nothing extra).
//  - While the loop runs, ShowMessageBox (platform/MessageBox.h) shows the backend's own boxes
//    (FLTK installs an IMessageBoxHandler for the run and restores the previous one after).
//
// Events (called on the dialog's thread only, never after OnDestroyed):
//  - OnButtonClicked(id) for a push button or check box clicked by the user (a check box with
//    STYLE_AUTOCHECK has already toggled its tick). Disabled controls send nothing.
//  - OnListClick(id, row, column) for a left click in a list: row -1 when no row was hit,
//    column the index of the column (sub-item) hit, 0 for the first. Space on a focused list
//    is the same event for the focused row and column 0.
//  - OnListSelect(id, row) when Up or Down on a focused list moved the selection to `row`.
//
// Control operations:
//  - Address controls by id. An unknown id, an id of another kind of control, or a call while
//    the dialog has no window does nothing and answers 0, false, -1 or an empty text: a late
//    report during teardown must never touch a destroyed control.
//  - Texts are 8-bit: UTF-8 when valid, else (Win32) the ANSI code page; Win32 reads them back
//    as UTF-8.
//  - List: report view, columns given by InsertColumn; images come from the image list handed
//    over by ListSetImageList, drawn in column 0 and, with LISTEX_SUBITEMIMAGES, in any
//    column; image -1 draws none. Item data is a pointer stored per row and never touched.
//  - Progress: range and position are plain integers, the position clamped to the range.
//  - Animation: AnimationOpen loads clip resource `clipId` and shows its first frame without
//    playing; AnimationPlay runs frames from..to (to -1: the last), repeat -1 for ever;
//    AnimationStop stops and shows the first frame.
//  - ClientWidth: the width in pixels of the control's client area (list: inside its border,
//    less the vertical scroll bar while one shows).
//  - List texts cut by their column end with "..." (Win32 does so itself). FLTK: a text column
//    too narrow for its widest cell takes the room the others do not need, the smallest want
//    first; ListColumnWidth answers the width drawn. Fitting costs the same at any length.
//  - Texts longer than the layout was drawn for, in the player's language or in a font wider
//    than the layout's: a button grows to its text and pushes its row right (Win32: a wrapping
//    label grows down), group boxes and the window grow along; texts that fit move nothing.
//    Texts set after start-up (SetControlText) are fitted the same way, and a disabled button
//    shows its whole text.
//  - Static with STYLE_VSCROLL: a text taller than the box can be scrolled (wheel and a
//    vertical scroll bar that shows only then); "\n" breaks lines on every backend.
//
// Focus: FocusedControl answers the control that holds the keyboard focus while the window is
// the active one, CONTROL_ID_NONE otherwise (none holds it, or the window is not active).
// A disabled control keeps no focus (Win32 drops it; the dialog decides where it goes).
//
// Waiting on another thread (PumpEvents): handles the window's events and the downloader's
// reports for at most timeoutMs, as the modal loop would, from inside an event. Keys then do
// nothing that the modal loop would do for them (no Enter, Esc or Tab).
//
// The game's window. Win32: the calling thread's active window owns the dialog; it is disabled
// while the dialog runs and re-enabled and re-activated after. FLTK: the window with the input
// focus that names this process in _NET_WM_PID; the dialog is transient for it (X has no
// disabled windows). The dialog is centred on that window, else on the screen.
//
// ImageList: 16 x 16 icons identified by their resource ids (1008-1011, 1013, 1015-1017);
// AddIcon answers the new index or -1 when the icon cannot be loaded.

#include "platform/MessageBox.h"
#include "platform/MessagePump.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Failures of the toolkit itself. PromptUpdater swallows every exception of this family.
class ToolkitException : public std::runtime_error {
public:
    explicit ToolkitException(const std::string& what) : std::runtime_error(what) {}
};
// The window system cannot be reached (no display) or refuses to make a window.
class ToolkitDisplayException : public ToolkitException {
public:
    using ToolkitException::ToolkitException;
};
// A template, icon or clip resource is missing or unreadable where it cannot be done without.
class ToolkitResourceException : public ToolkitException {
public:
    using ToolkitException::ToolkitException;
};
// A layout that cannot be built (duplicate id, unknown kind, run while already running).
class ToolkitLayoutException : public ToolkitException {
public:
    using ToolkitException::ToolkitException;
};

// The hook the modal loops use to dispatch the downloader's reports on the dialog's thread.
inline bool ToolkitDispatchReports(int timeoutMs = 0) { return PumpMessages(timeoutMs); }
// POSIX: readable while reports wait; Windows: -1.
inline int ToolkitWakeHandle() { return MessageWakeHandle(); }

enum ControlKind {
    CONTROL_GROUPBOX,
    CONTROL_STATIC,
    CONTROL_PUSHBUTTON,
    CONTROL_CHECKBOX,
    CONTROL_EDIT,
    CONTROL_LIST,
    CONTROL_PROGRESS,
    CONTROL_ANIMATION
};

enum { CONTROL_ID_NONE = -1 };

// Control styles; those that do not apply to a kind are ignored.
enum ControlStyle : uint32_t {
    STYLE_NONE = 0,
    STYLE_TABSTOP = 1u << 0,
    STYLE_GROUP = 1u << 1,   // starts a group
    STYLE_STATICEDGE = 1u << 2,
    STYLE_CLIENTEDGE = 1u << 3,   // sunken client edge
    STYLE_READONLY = 1u << 4,   // edit
    STYLE_AUTOHSCROLL = 1u << 5,   // edit
    STYLE_LEFT = 1u << 6,   // static: left-aligned
    STYLE_WORDWRAP = 1u << 7,   // static: wraps words over lines
    STYLE_AUTOCHECK = 1u << 8,   // check box ticks itself when clicked
    STYLE_LIST_REPORT = 1u << 9,
    STYLE_LIST_SINGLESEL = 1u << 10,
    STYLE_LIST_SHOWSELALWAYS = 1u << 11,
    STYLE_LIST_NOCOLUMNHEADER = 1u << 12,
    STYLE_LIST_NOSORTHEADER = 1u << 13,
    STYLE_PROGRESS_SMOOTH = 1u << 14,   // without it the bar is segmented
    STYLE_VSCROLL = 1u << 15   // static: a text taller than the box scrolls
};

// List extended styles (ListSetExtendedStyle replaces them all).
enum ListExtendedStyle : uint32_t { LISTEX_NONE = 0, LISTEX_FULLROWSELECT = 1u << 0, LISTEX_SUBITEMIMAGES = 1u << 1 };

enum DialogResult { DIALOG_OK = 1, DIALOG_CANCEL = 2 };

struct ControlSpec {
    int id;   // CONTROL_ID_NONE for controls nobody addresses
    ControlKind kind;
    std::string text;
    int x, y, cx, cy;   // dialog units
    uint32_t style;
};

struct DialogLayout {
    int templateId = 0;
    std::string title;
    int cx = 0, cy = 0;   // dialog units
    std::string fontName = "MS Shell Dlg 2";   // with DS_SHELLFONT: the system's dialog font
    int fontPoints = 8;
    std::vector<ControlSpec> controls;   // in tab order
};

// Small images for a list, each a 16 x 16 icon loaded from its resource id.
class ImageList {
public:
    ImageList();
    ~ImageList();
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    // Room for `initial` images, growing by `grow`; colourBits 4 means 16 colours.
    bool Create(int cx, int cy, int colourBits, int initial, int grow);
    int AddIcon(int iconResourceId);
    void Destroy();

    int Count() const { return static_cast<int>(icons.size()); }
    int IconResource(int index) const { return index >= 0 && index < Count() ? icons[static_cast<size_t>(index)] : -1; }
    int Width() const { return width; }
    int Height() const { return height; }

    std::vector<int> icons;   // resource id of each image, by index
    int width = 0, height = 0;
    void* native = nullptr;   // the backend's own image list
};

struct ToolkitDialogWindow;   // the backend's window state

// A modal dialog; a concrete dialog derives from it and overrides the events.
class ToolkitDialog {
public:
    explicit ToolkitDialog(DialogLayout layout);
    virtual ~ToolkitDialog();
    ToolkitDialog(const ToolkitDialog&) = delete;
    ToolkitDialog& operator=(const ToolkitDialog&) = delete;

    // Builds the window, runs the modal loop, destroys the window; answers EndDialog's result.
    int RunModal();
    void EndDialog(int result);
    bool HasWindow() const;
    const DialogLayout& Layout() const { return layout; }

    // Events. The defaults do what a plain dialog does.
    virtual bool OnInitDialog() {
        UpdateData(false);
        return true;
    }
    virtual void OnButtonClicked(int id) {}
    virtual int OnListClick(int id, int row, int column) { return 0; }
    virtual void OnListSelect(int id, int row) {}
    virtual void OnOK() {
        if (UpdateData(true)) EndDialog(DIALOG_OK);
    }
    virtual void OnCancel() { EndDialog(DIALOG_CANCEL); }
    virtual void OnDestroyed() {}
    // Moves the dialog's fields to the controls (save false) or back (save true).
    virtual void DoDataExchange(bool save) {}
    bool UpdateData(bool save) {
        DoDataExchange(save);
        return true;
    }

    // Window and any control.
    void SetTitle(const std::string& text);
    std::string GetTitle() const;
    void SetControlText(int id, const std::string& text);
    std::string GetControlText(int id) const;
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    int ClientWidth(int id) const;
    void SetFocusTo(int id);
    int FocusedControl() const;
    bool IsActive() const;   // the active window of the system (headless: while it runs)
    // Brings the window to the front and makes it the active one (after another program's window).
    void Activate();
    void PumpEvents(int timeoutMs);

    // Check box: 0 unticked, 1 ticked.
    void SetCheck(int id, int state);
    int GetCheck(int id) const;

    // List.
    int ListInsertColumn(int id, int column, const std::string& title, int width);
    int ListColumnWidth(int id, int column) const;
    void ListSetColumnWidth(int id, int column, int width);
    int ListColumnCount(int id) const;
    void ListSetExtendedStyle(int id, uint32_t styles);
    uint32_t ListExtendedStyle(int id) const;
    void ListSetImageList(int id, ImageList* images);   // not owned
    int ListItemCount(int id) const;
    int ListInsertItem(int id, int row, const std::string& text, int image);   // new row or -1
    bool ListDeleteItem(int id, int row);
    void ListSetItemText(int id, int row, int column, const std::string& text);
    std::string ListItemText(int id, int row, int column) const;
    void ListSetItemImage(int id, int row, int column, int image);
    int ListItemImage(int id, int row, int column) const;
    void ListSetItemData(int id, int row, void* data);
    void* ListItemData(int id, int row) const;
    void ListSelectRow(int id, int row);   // selected and focused; -1 clears
    // While frozen, rows change without the list being drawn or counted again; thawing shows
    // them at once (Win32: many rows fill in the time of a few; the others draw on demand).
    void ListFreeze(int id, bool frozen);
    // Win32: a row under the pointer shows the text of this column as its tooltip (a name the
    // column cuts, whole); the other backends show none.
    void ListSetTipColumn(int id, int column);
    int ListSelectedRow(int id) const;

    // Progress bar.
    void ProgressSetRange(int id, int low, int high);
    void ProgressRange(int id, int& low, int& high) const;
    void ProgressSetPos(int id, int pos);
    int ProgressPos(int id) const;

    // Animation.
    bool AnimationOpen(int id, int clipId);
    bool AnimationPlay(int id, int from, int to, int repeat);
    void AnimationStop(int id);   // and shows the first frame
    bool AnimationIsPlaying(int id) const;

    ToolkitDialogWindow* window = nullptr;   // the backend's state while the window exists

private:
    DialogLayout layout;
};

// Control objects bound to an id of a dialog, as a dialog keeps them in its fields.
class ToolkitControl {
public:
    void Bind(ToolkitDialog* owner, int controlId) {
        dialog = owner;
        id = controlId;
    }
    int Id() const { return id; }
    void EnableWindow(bool enable) { dialog->EnableControl(id, enable); }
    bool IsWindowEnabled() const { return dialog->IsControlEnabled(id); }
    void SetWindowText(const std::string& text) { dialog->SetControlText(id, text); }
    int ClientWidth() const { return dialog->ClientWidth(id); }
protected:
    ToolkitDialog* dialog = nullptr;
    int id = CONTROL_ID_NONE;
};

class ToolkitButton : public ToolkitControl {
public:
    void SetCheck(int state) { dialog->SetCheck(id, state); }
    int GetCheck() const { return dialog->GetCheck(id); }
};

class ToolkitEdit : public ToolkitControl {};

class ToolkitProgress : public ToolkitControl {
public:
    void SetRange(int low, int high) { dialog->ProgressSetRange(id, low, high); }
    void GetRange(int& low, int& high) const { dialog->ProgressRange(id, low, high); }
    void SetPos(int pos) { dialog->ProgressSetPos(id, pos); }
};

class ToolkitAnimation : public ToolkitControl {
public:
    bool Open(int clipId) { return dialog->AnimationOpen(id, clipId); }
    bool Play(int from, int to, int repeat) { return dialog->AnimationPlay(id, from, to, repeat); }
    void Stop() { dialog->AnimationStop(id); }
};

class ToolkitList : public ToolkitControl {
public:
    int InsertColumn(int column, const std::string& title, int width) {
        return dialog->ListInsertColumn(id, column, title, width);
    }
    int GetColumnWidth(int column) const { return dialog->ListColumnWidth(id, column); }
    void SetColumnWidth(int column, int width) { dialog->ListSetColumnWidth(id, column, width); }
    void SetExtendedStyle(uint32_t styles) { dialog->ListSetExtendedStyle(id, styles); }
    void SetImageList(ImageList* images) { dialog->ListSetImageList(id, images); }
    int GetItemCount() const { return dialog->ListItemCount(id); }
    int InsertItem(int row, const std::string& text, int image) { return dialog->ListInsertItem(id, row, text, image); }
    bool DeleteItem(int row) { return dialog->ListDeleteItem(id, row); }
    void SetItemText(int row, int column, const std::string& text) { dialog->ListSetItemText(id, row, column, text); }
    std::string GetItemText(int row, int column) const { return dialog->ListItemText(id, row, column); }
    void SetItemImage(int row, int column, int image) { dialog->ListSetItemImage(id, row, column, image); }
    int GetItemImage(int row, int column) const { return dialog->ListItemImage(id, row, column); }
    void SetItemData(int row, void* data) { dialog->ListSetItemData(id, row, data); }
    void* GetItemData(int row) const { return dialog->ListItemData(id, row); }
    void SelectRow(int row) { dialog->ListSelectRow(id, row); }
    void SetTipColumn(int column) { dialog->ListSetTipColumn(id, column); }
    void Freeze(bool frozen) { dialog->ListFreeze(id, frozen); }
};

// A message box of the running toolkit, owned by the dialog's window when one runs.
MessageBoxAnswer ToolkitMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                   MessageBoxIcon icon);
