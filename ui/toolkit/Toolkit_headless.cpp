// Headless toolkit backend: every control's state in memory and a scripted modal run for tests.
#include "ui/toolkit/Toolkit_headless.h"
#include "ui/toolkit/ControlState.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace {

// Runs dialogs without any window: each control is a record in memory, and a modal run is a plain
// sequence of calls instead of a message loop. RunModal builds the records from the layout, calls
// OnInitDialog, then hands the dialog to the script, which plays the user through the Headless
// functions. Those change a record first and then call the dialog's handler, so the handler sees
// the new state. Setters that find no matching control, or no run, do nothing. The scripts and
// width overrides are globals shared by all dialogs.
struct Control : ControlState {
    int clip = -1;   // animation
};

// Used up by one run: RunModal moves it out before calling any handler.
HeadlessScript g_script;
// Stays in force over later runs until it is replaced, unlike g_script.
HeadlessScript g_whileWaiting;
// Keyed by control id alone, so two dialogs using the same id share an override.
std::map<int, int> g_clientWidths;

}   // namespace

struct ToolkitDialogWindow : ControlTable<Control> {
    int focused = CONTROL_ID_NONE;
};

DialogState* DialogStateOf(const ToolkitDialog& dialog) { return dialog.window; }
ControlState* ControlStateOf(const ToolkitDialog& dialog, int id) {
    return dialog.window ? dialog.window->Find(id) : nullptr;
}

namespace {

Control* FindIn(const ToolkitDialog* dialog, int id, ControlKind kind) {
    return dialog->window ? dialog->window->Find(id, kind) : nullptr;
}
Control* FindAny(const ToolkitDialog* dialog, int id) { return dialog->window ? dialog->window->Find(id) : nullptr; }

// The window outlives the end of the run until RunModal deletes it, so the ended flag has to be
// tested as well.
bool Running(const ToolkitDialog& dialog) { return dialog.window && !dialog.window->ended; }

}   // namespace

// ---- script control ----

void SetHeadlessScript(HeadlessScript script) { g_script = std::move(script); }

void SetHeadlessWhileWaiting(HeadlessScript turn) { g_whileWaiting = std::move(turn); }

void SetHeadlessClientWidth(int id, int pixels) {
    // Zero is a valid override; any negative number removes the entry.
    if (pixels < 0)
        g_clientWidths.erase(id);
    else
        g_clientWidths[id] = pixels;
}

bool HeadlessClick(ToolkitDialog& dialog, int id) {
    if (!Running(dialog)) return false;
    Control* control = dialog.window->Find(id);
    if (!control || !control->enabled) return false;
    if (control->spec.kind == CONTROL_CHECKBOX) {
        // Without STYLE_AUTOCHECK the mark stays as it was, and changing it is left to the click
        // handler.
        if (control->spec.style & STYLE_AUTOCHECK) control->check = control->check ? 0 : 1;
    } else if (control->spec.kind != CONTROL_PUSHBUTTON) {
        return false;
    }
    dialog.window->focused = id;   // a click gives a button the focus, as on Win32
    dialog.OnButtonClicked(id);
    return true;
}

bool HeadlessListClick(ToolkitDialog& dialog, int id, int row, int column) {
    if (!Running(dialog)) return false;
    Control* list = dialog.window->Find(id, CONTROL_LIST);
    if (!list || !list->enabled) return false;
    // With 3 rows, row 3 becomes -1: the old selection stays, but the dialog still hears of the
    // click. The column is passed on unchecked.
    if (row < 0 || row >= static_cast<int>(list->rows.size())) row = -1;
    if (row >= 0) list->selectedRow = row;
    dialog.window->focused = id;
    dialog.OnListClick(id, row, column);
    return true;
}

bool HeadlessKeyPress(ToolkitDialog& dialog, HeadlessKey key) {
    if (!Running(dialog)) return false;
    // Enter and Esc go to the dialog whatever control holds the focus.
    if (key == HEADLESS_KEY_ENTER) {
        dialog.OnOK();
        return true;
    }
    if (key == HEADLESS_KEY_ESCAPE) {
        dialog.OnCancel();
        return true;
    }
    // The list's own keys reach it only while it holds the focus.
    Control* list = dialog.window->Find(dialog.window->focused, CONTROL_LIST);
    if (!list) return false;
    const int rows = static_cast<int>(list->rows.size());
    if (key == HEADLESS_KEY_SPACE) {
        // With no row selected the key still counts as taken, but no handler is called.
        if (list->selectedRow >= 0) dialog.OnListClick(list->spec.id, list->selectedRow, 0);
        return true;
    }
    // From row 2 of 3, Down gives 3, which is out of range: the key is taken and nothing moves.
    // With no selection, Up and Down both go to row 0, which an empty list refuses in the same
    // way.
    int row = list->selectedRow + (key == HEADLESS_KEY_DOWN ? 1 : -1);
    if (list->selectedRow < 0) row = 0;
    if (row < 0 || row >= rows) return true;
    list->selectedRow = row;
    dialog.OnListSelect(list->spec.id, row);
    return true;
}

bool HeadlessPumpUntil(ToolkitDialog& dialog, const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Dispatching before the first test lets a zero timeout still see reports that are already
        // waiting.
        ToolkitDispatchReports(0);
        // Tested before Running, so a condition that comes true just as the dialog ends counts as
        // reached.
        if (done && done()) return true;
        if (!Running(dialog)) return false;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return done ? done() : false;
        // Waits in short slices so that done() is asked again: with 250 ms left it passes 20, with
        // 7 left it passes 7.
        ToolkitDispatchReports(static_cast<int>(std::min<long long>(left, 20)));
    }
}

bool HeadlessEnded(const ToolkitDialog& dialog) { return !Running(dialog); }

int HeadlessListIcon(const ToolkitDialog& dialog, int id, int image) {
    Control* list = FindIn(&dialog, id, CONTROL_LIST);
    return list && list->images ? list->images->IconResource(image) : -1;
}

// ---- image list ----

ImageList::ImageList() = default;
ImageList::~ImageList() { Destroy(); }

bool ImageList::Create(int cx, int cy, int colourBits, int initial, int grow) {
    // Success leaves a positive width, which AddIcon takes as the sign that the list exists. The
    // colour depth and growth step have no effect here.
    if (cx <= 0 || cy <= 0) return false;
    icons.clear();
    icons.reserve(static_cast<size_t>(std::max(initial, 0)));
    width = cx;
    height = cy;
    return true;
}

int ImageList::AddIcon(int iconResourceId) {
    if (width <= 0 || iconResourceId <= 0) return -1;
    // Only the resource id is kept and nothing is loaded, so the first icon gets index 0 whether
    // or not the resource exists.
    icons.push_back(iconResourceId);
    return Count() - 1;
}

void ImageList::Destroy() {
    icons.clear();
    width = height = 0;
}

// ---- dialog ----

ToolkitDialog::ToolkitDialog(DialogLayout layout) : layout(std::move(layout)) {}

ToolkitDialog::~ToolkitDialog() { delete window; }

int ToolkitDialog::RunModal() {
    if (window) throw ToolkitLayoutException("dialog is already running");
    CheckControlIds(layout);
    auto* built = new ToolkitDialogWindow;
    built->title = layout.title;
    for (const ControlSpec& spec : layout.controls) {
        // Controls without an id are left out, as they would all land on the same key.
        if (spec.id != CONTROL_ID_NONE) built->controls[spec.id].Init(spec);
    }
    window = built;

    // Taken into a local so that a dialog opened from within this run does not play the script
    // again, and so that the script can set one for the next run.
    HeadlessScript script = std::move(g_script);
    g_script = nullptr;
    try {
        OnInitDialog();
        if (script && !window->ended) script(*this);
        if (!window->ended) OnCancel();
    } catch (...) {
        // Handlers get OnDestroyed while the window still exists; clearing it afterwards lets the
        // same dialog object run again.
        OnDestroyed();
        delete window;
        window = nullptr;
        throw;
    }
    // OnCancel may decline to end the run, and then the answer is DIALOG_CANCEL.
    const int result = window->ended ? window->result : DIALOG_CANCEL;
    OnDestroyed();
    delete window;
    window = nullptr;
    return result;
}

void ToolkitDialog::SetTitle(const std::string& text) {
    if (window) window->title = text;
}

void ToolkitDialog::SetControlText(int id, const std::string& text) {
    if (Control* c = FindAny(this, id)) c->text = text;
}

void ToolkitDialog::EnableControl(int id, bool enable) {
    Control* c = FindAny(this, id);
    if (!c) return;
    c->enabled = enable;
    if (!enable && window->focused == id) window->focused = CONTROL_ID_NONE;   // as Win32 drops it
}

int ToolkitDialog::ClientWidth(int id) const {
    Control* c = FindAny(this, id);
    if (!c) return 0;
    auto it = g_clientWidths.find(id);
    if (it != g_clientWidths.end()) return it->second;
    const int border = (c->spec.style & (STYLE_CLIENTEDGE | STYLE_STATICEDGE)) ? 2 : 0;
    // A dialog unit is 6/4 pixels wide: cx 100 gives 150, and an edge takes 2 pixels on both
    // sides, leaving 146.
    return std::max(0, c->spec.cx * 6 / 4 - 2 * border);
}

void ToolkitDialog::SetFocusTo(int id) {
    Control* c = FindAny(this, id);
    // A disabled control cannot take the focus, which then stays where it was.
    if (c && c->enabled) window->focused = id;
}

int ToolkitDialog::FocusedControl() const { return window ? window->focused : CONTROL_ID_NONE; }

bool ToolkitDialog::IsActive() const { return Running(*this); }

void ToolkitDialog::Activate() {}

void ToolkitDialog::PumpEvents(int timeoutMs) {
    ToolkitDispatchReports(timeoutMs);
    // Runs after the reports, which may have ended the dialog.
    if (g_whileWaiting && Running(*this)) g_whileWaiting(*this);
}

void ToolkitDialog::SetCheck(int id, int state) {
    if (Control* c = FindIn(this, id, CONTROL_CHECKBOX)) c->check = state ? 1 : 0;
}

int ToolkitDialog::ListInsertColumn(int id, int column, const std::string& title, int width) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? c->InsertColumn(column, title, width) : -1;
}

void ToolkitDialog::ListSetColumnWidth(int id, int column, int width) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (c && column >= 0 && column < static_cast<int>(c->columns.size()))
        c->columns[static_cast<size_t>(column)].width = width;
}

void ToolkitDialog::ListSetExtendedStyle(int id, uint32_t styles) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) c->extendedStyle = styles;
}

void ToolkitDialog::ListSetImageList(int id, ImageList* images) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) c->images = images;
}

int ToolkitDialog::ListInsertItem(int id, int row, const std::string& text, int image) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? c->InsertRow(row, text, image) : -1;
}

bool ToolkitDialog::ListDeleteItem(int id, int row) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c && c->DeleteRow(row);
}

void ToolkitDialog::ListSetItemText(int id, int row, int column, const std::string& text) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) c->SetItemText(row, column, text);
}

void ToolkitDialog::ListSetItemImage(int id, int row, int column, int image) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) c->SetItemImage(row, column, image);
}

void ToolkitDialog::ListSetTipColumn(int id, int column) {}

void ToolkitDialog::ListFreeze(int id, bool frozen) {}

void ToolkitDialog::ListSelectRow(int id, int row) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) c->SelectRow(row);
}

void ToolkitDialog::ProgressSetRange(int id, int low, int high) {
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS)) c->SetRange(low, high);
}

void ToolkitDialog::ProgressSetPos(int id, int pos) {
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS)) c->SetPos(pos);
}

bool ToolkitDialog::AnimationOpen(int id, int clipId) {
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    // Any positive id is accepted without loading a clip; AnimationPlay then requires that id to
    // be set.
    if (!c || clipId <= 0) return false;
    c->clip = clipId;
    c->playing = false;
    return true;
}

bool ToolkitDialog::AnimationPlay(int id, int from, int to, int repeat) {
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    if (!c || c->clip <= 0) return false;
    // A repeat count of 0 succeeds but does not count as playing.
    c->playing = repeat != 0;
    return true;
}

void ToolkitDialog::AnimationStop(int id) {
    if (Control* c = FindIn(this, id, CONTROL_ANIMATION)) c->playing = false;
}

MessageBoxAnswer ToolkitMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                   MessageBoxIcon icon) {
    return ShowMessageBox(text, caption, buttons, icon);
}
