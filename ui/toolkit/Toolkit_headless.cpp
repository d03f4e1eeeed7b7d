// Headless toolkit backend: every control's state in memory and a scripted modal run for tests.
#include "ui/toolkit/Toolkit_headless.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace {

struct ListColumn {
    std::string title;
    int width = 0;
};

struct ListRow {
    std::vector<std::string> texts;
    std::vector<int> images;
    void* data = nullptr;
};

struct Control {
    ControlSpec spec;
    std::string text;
    bool enabled = true;
    int check = 0;
    // list
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    uint32_t extendedStyle = LISTEX_NONE;
    ImageList* images = nullptr;
    int selectedRow = -1;
    // progress
    int low = 0, high = 100, pos = 0;
    // animation
    int clip = -1;
    bool playing = false;
};

HeadlessScript g_script;
std::map<int, int> g_clientWidths;

} // namespace

struct ToolkitDialogWindow {
    std::string title;
    std::map<int, Control> controls;
    bool ended = false;
    int result = DIALOG_CANCEL;

    Control* Find(int id, ControlKind kind)
    {
        auto it = controls.find(id);
        return it != controls.end() && it->second.spec.kind == kind ? &it->second : nullptr;
    }
    Control* Find(int id)
    {
        auto it = controls.find(id);
        return it != controls.end() ? &it->second : nullptr;
    }
};

namespace {

Control* FindIn(const ToolkitDialog* dialog, int id, ControlKind kind)
{
    return dialog->window ? dialog->window->Find(id, kind) : nullptr;
}
Control* FindAny(const ToolkitDialog* dialog, int id)
{
    return dialog->window ? dialog->window->Find(id) : nullptr;
}

ListRow* Row(Control* list, int row)
{
    if (!list || row < 0 || row >= static_cast<int>(list->rows.size()))
        return nullptr;
    return &list->rows[static_cast<size_t>(row)];
}

void Fit(ListRow& row, size_t column)
{
    if (row.texts.size() <= column)
        row.texts.resize(column + 1);
    if (row.images.size() <= column)
        row.images.resize(column + 1, -1);
}

bool Running(const ToolkitDialog& dialog)
{
    return dialog.window && !dialog.window->ended;
}

} // namespace

// ---- script control ----

void SetHeadlessScript(HeadlessScript script) { g_script = std::move(script); }

void SetHeadlessClientWidth(int id, int pixels)
{
    if (pixels < 0)
        g_clientWidths.erase(id);
    else
        g_clientWidths[id] = pixels;
}

bool HeadlessClick(ToolkitDialog& dialog, int id)
{
    if (!Running(dialog))
        return false;
    Control* control = dialog.window->Find(id);
    if (!control || !control->enabled)
        return false;
    if (control->spec.kind == CONTROL_CHECKBOX) {
        if (control->spec.style & STYLE_AUTOCHECK)
            control->check = control->check ? 0 : 1;
    } else if (control->spec.kind != CONTROL_PUSHBUTTON) {
        return false;
    }
    dialog.OnButtonClicked(id);
    return true;
}

bool HeadlessListClick(ToolkitDialog& dialog, int id, int row, int column)
{
    if (!Running(dialog))
        return false;
    Control* list = dialog.window->Find(id, CONTROL_LIST);
    if (!list || !list->enabled)
        return false;
    if (row < 0 || row >= static_cast<int>(list->rows.size()))
        row = -1;
    if (row >= 0)
        list->selectedRow = row;
    dialog.OnListClick(id, row, column);
    return true;
}

bool HeadlessKeyPress(ToolkitDialog& dialog, HeadlessKey key)
{
    if (!Running(dialog))
        return false;
    if (key == HEADLESS_KEY_ENTER)
        dialog.OnOK();
    else
        dialog.OnCancel();
    return true;
}

bool HeadlessPumpUntil(ToolkitDialog& dialog, const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ToolkitDispatchReports(0);
        if (done && done())
            return true;
        if (!Running(dialog))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return done ? done() : false;
        ToolkitDispatchReports(static_cast<int>(std::min<long long>(left, 20)));
    }
}

bool HeadlessEnded(const ToolkitDialog& dialog) { return !Running(dialog); }

int HeadlessListIcon(const ToolkitDialog& dialog, int id, int image)
{
    Control* list = FindIn(&dialog, id, CONTROL_LIST);
    return list && list->images ? list->images->IconResource(image) : -1;
}

// ---- image list ----

ImageList::ImageList() = default;
ImageList::~ImageList() { Destroy(); }

bool ImageList::Create(int cx, int cy, int colourBits, int initial, int grow)
{
    if (cx <= 0 || cy <= 0)
        return false;
    icons.clear();
    icons.reserve(static_cast<size_t>(std::max(initial, 0)));
    width = cx;
    height = cy;
    return true;
}

int ImageList::AddIcon(int iconResourceId)
{
    if (width <= 0 || iconResourceId <= 0)
        return -1;
    icons.push_back(iconResourceId);
    return Count() - 1;
}

void ImageList::Destroy()
{
    icons.clear();
    width = height = 0;
}

// ---- dialog ----

ToolkitDialog::ToolkitDialog(DialogLayout layout) : layout(std::move(layout)) {}

ToolkitDialog::~ToolkitDialog()
{
    delete window;
}

int ToolkitDialog::RunModal()
{
    if (window)
        throw ToolkitLayoutException("dialog is already running");
    auto* built = new ToolkitDialogWindow;
    built->title = layout.title;
    std::set<int> seen;
    for (const ControlSpec& spec : layout.controls) {
        if (spec.id == CONTROL_ID_NONE)
            continue;
        if (!seen.insert(spec.id).second) {
            delete built;
            throw ToolkitLayoutException("duplicate control id " + std::to_string(spec.id));
        }
        Control control;
        control.spec = spec;
        control.text = spec.text;
        built->controls.emplace(spec.id, std::move(control));
    }
    window = built;

    HeadlessScript script = std::move(g_script);
    g_script = nullptr;
    try {
        OnInitDialog();
        if (script && !window->ended)
            script(*this);
        if (!window->ended)
            OnCancel();
    } catch (...) {
        OnDestroyed();
        delete window;
        window = nullptr;
        throw;
    }
    const int result = window->ended ? window->result : DIALOG_CANCEL;
    OnDestroyed();
    delete window;
    window = nullptr;
    return result;
}

void ToolkitDialog::EndDialog(int result)
{
    if (!window || window->ended)
        return;
    window->ended = true;
    window->result = result;
}

bool ToolkitDialog::HasWindow() const { return window != nullptr; }

void ToolkitDialog::SetTitle(const std::string& text)
{
    if (window)
        window->title = text;
}

std::string ToolkitDialog::GetTitle() const { return window ? window->title : std::string(); }

void ToolkitDialog::SetControlText(int id, const std::string& text)
{
    if (Control* c = FindAny(this, id))
        c->text = text;
}

std::string ToolkitDialog::GetControlText(int id) const
{
    Control* c = FindAny(this, id);
    return c ? c->text : std::string();
}

void ToolkitDialog::EnableControl(int id, bool enable)
{
    if (Control* c = FindAny(this, id))
        c->enabled = enable;
}

bool ToolkitDialog::IsControlEnabled(int id) const
{
    Control* c = FindAny(this, id);
    return c && c->enabled;
}

int ToolkitDialog::ClientWidth(int id) const
{
    Control* c = FindAny(this, id);
    if (!c)
        return 0;
    auto it = g_clientWidths.find(id);
    if (it != g_clientWidths.end())
        return it->second;
    const int border = (c->spec.style & (STYLE_CLIENTEDGE | STYLE_STATICEDGE)) ? 2 : 0;
    return std::max(0, c->spec.cx * 6 / 4 - 2 * border);
}

void ToolkitDialog::SetFocusTo(int id) {}

void ToolkitDialog::SetCheck(int id, int state)
{
    if (Control* c = FindIn(this, id, CONTROL_CHECKBOX))
        c->check = state ? 1 : 0;
}

int ToolkitDialog::GetCheck(int id) const
{
    Control* c = FindIn(this, id, CONTROL_CHECKBOX);
    return c ? c->check : 0;
}

int ToolkitDialog::ListInsertColumn(int id, int column, const std::string& title, int width)
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || column < 0)
        return -1;
    column = std::min(column, static_cast<int>(c->columns.size()));
    c->columns.insert(c->columns.begin() + column, ListColumn{title, width});
    return column;
}

int ToolkitDialog::ListColumnWidth(int id, int column) const
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || column < 0 || column >= static_cast<int>(c->columns.size()))
        return 0;
    return c->columns[static_cast<size_t>(column)].width;
}

int ToolkitDialog::ListColumnCount(int id) const
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? static_cast<int>(c->columns.size()) : 0;
}

void ToolkitDialog::ListSetExtendedStyle(int id, uint32_t styles)
{
    if (Control* c = FindIn(this, id, CONTROL_LIST))
        c->extendedStyle = styles;
}

uint32_t ToolkitDialog::ListExtendedStyle(int id) const
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? c->extendedStyle : 0;
}

void ToolkitDialog::ListSetImageList(int id, ImageList* images)
{
    if (Control* c = FindIn(this, id, CONTROL_LIST))
        c->images = images;
}

int ToolkitDialog::ListItemCount(int id) const
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

int ToolkitDialog::ListInsertItem(int id, int row, const std::string& text, int image)
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || row < 0)
        return -1;
    row = std::min(row, static_cast<int>(c->rows.size()));
    ListRow item;
    item.texts.push_back(text);
    item.images.push_back(image);
    c->rows.insert(c->rows.begin() + row, std::move(item));
    if (c->selectedRow >= row)
        ++c->selectedRow;
    return row;
}

bool ToolkitDialog::ListDeleteItem(int id, int row)
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!Row(c, row))
        return false;
    c->rows.erase(c->rows.begin() + row);
    if (c->selectedRow == row)
        c->selectedRow = -1;
    else if (c->selectedRow > row)
        --c->selectedRow;
    return true;
}

void ToolkitDialog::ListSetItemText(int id, int row, int column, const std::string& text)
{
    ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row);
    if (!r || column < 0)
        return;
    Fit(*r, static_cast<size_t>(column));
    r->texts[static_cast<size_t>(column)] = text;
}

std::string ToolkitDialog::ListItemText(int id, int row, int column) const
{
    ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row);
    if (!r || column < 0 || column >= static_cast<int>(r->texts.size()))
        return std::string();
    return r->texts[static_cast<size_t>(column)];
}

void ToolkitDialog::ListSetItemImage(int id, int row, int column, int image)
{
    ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row);
    if (!r || column < 0)
        return;
    Fit(*r, static_cast<size_t>(column));
    r->images[static_cast<size_t>(column)] = image;
}

int ToolkitDialog::ListItemImage(int id, int row, int column) const
{
    ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row);
    if (!r || column < 0 || column >= static_cast<int>(r->images.size()))
        return -1;
    return r->images[static_cast<size_t>(column)];
}

void ToolkitDialog::ListSetItemData(int id, int row, void* data)
{
    if (ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row))
        r->data = data;
}

void* ToolkitDialog::ListItemData(int id, int row) const
{
    ListRow* r = Row(FindIn(this, id, CONTROL_LIST), row);
    return r ? r->data : nullptr;
}

void ToolkitDialog::ListSelectRow(int id, int row)
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (c)
        c->selectedRow = Row(c, row) ? row : -1;
}

int ToolkitDialog::ListSelectedRow(int id) const
{
    Control* c = FindIn(this, id, CONTROL_LIST);
    return c ? c->selectedRow : -1;
}

void ToolkitDialog::ProgressSetRange(int id, int low, int high)
{
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS)) {
        c->low = low;
        c->high = high;
        c->pos = std::clamp(c->pos, std::min(low, high), std::max(low, high));
    }
}

void ToolkitDialog::ProgressRange(int id, int& low, int& high) const
{
    Control* c = FindIn(this, id, CONTROL_PROGRESS);
    low = c ? c->low : 0;
    high = c ? c->high : 0;
}

void ToolkitDialog::ProgressSetPos(int id, int pos)
{
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS))
        c->pos = std::clamp(pos, std::min(c->low, c->high), std::max(c->low, c->high));
}

int ToolkitDialog::ProgressPos(int id) const
{
    Control* c = FindIn(this, id, CONTROL_PROGRESS);
    return c ? c->pos : 0;
}

bool ToolkitDialog::AnimationOpen(int id, int clipId)
{
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    if (!c || clipId <= 0)
        return false;
    c->clip = clipId;
    c->playing = false;
    return true;
}

bool ToolkitDialog::AnimationPlay(int id, int from, int to, int repeat)
{
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    if (!c || c->clip <= 0)
        return false;
    c->playing = repeat != 0;
    return true;
}

void ToolkitDialog::AnimationStop(int id)
{
    if (Control* c = FindIn(this, id, CONTROL_ANIMATION))
        c->playing = false;
}

bool ToolkitDialog::AnimationIsPlaying(int id) const
{
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    return c && c->playing;
}

MessageBoxAnswer ToolkitMessageBox(const std::string& text, const std::string& caption,
                                   MessageBoxButtons buttons, MessageBoxIcon icon)
{
    return ShowMessageBox(text, caption, buttons, icon);
}
