// The controls' state in memory, and the dialog members that only read or store it.
#include "ui/toolkit/ControlState.h"

#include <algorithm>
#include <set>

// ---- control state ----

ListRow* ControlState::Row(int row) {
    // An index outside the list gives null, which DeleteRow, the item setters, SelectRow and the
    // dialog's list getters use as their range check. The pointer refers into the rows vector, so
    // inserting or deleting a row can invalidate it.
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    return &rows[static_cast<size_t>(row)];
}

// The cast is harmless because the other overload only reads, and the result becomes const again
// on return.
const ListRow* ControlState::Row(int row) const { return const_cast<ControlState*>(this)->Row(row); }

int ControlState::InsertColumn(int column, const std::string& title, int width) {
    if (column < 0) return -1;
    // An index past the end appends: with 3 columns, asking for 7 inserts at 3 and returns 3, so
    // callers must use the returned index.
    column = std::min(column, static_cast<int>(columns.size()));
    columns.insert(columns.begin() + column, ListColumn{title, width});
    return column;
}

int ControlState::InsertRow(int row, const std::string& text, int image) {
    if (row < 0) return -1;
    row = std::min(row, static_cast<int>(rows.size()));
    ListRow item;
    item.texts.push_back(text);
    item.images.push_back(image);
    rows.insert(rows.begin() + row, std::move(item));
    // Keeps the selection on the same row rather than the same index: with row 2 selected, an
    // insert at 1 or 2 moves it to 3. With nothing selected, -1 stays below every valid row and is
    // left alone.
    if (selectedRow >= row) ++selectedRow;
    return row;
}

bool ControlState::DeleteRow(int row) {
    if (!Row(row)) return false;
    rows.erase(rows.begin() + row);
    // Deleting the selected row clears the selection. Deleting one above it shifts the index down,
    // so 3 becomes 2 when row 1 goes.
    if (selectedRow == row)
        selectedRow = -1;
    else if (selectedRow > row)
        --selectedRow;
    return true;
}

namespace {

// Makes room for `column` in the row's texts and images.
void Fit(ListRow& row, size_t column) {
    // Only ever grows the row: one holding column 0 alone gets four entries when column 3 is set.
    // Skipped columns read as empty text and image -1, which draws nothing.
    if (row.texts.size() <= column) row.texts.resize(column + 1);
    if (row.images.size() <= column) row.images.resize(column + 1, -1);
}

}   // namespace

// The column is not checked against the inserted columns, as Fit extends the row as needed. True
// means that the text was stored, even if it equals the old one.
bool ControlState::SetItemText(int row, int column, const std::string& itemText) {
    ListRow* r = Row(row);
    if (!r || column < 0) return false;
    Fit(*r, static_cast<size_t>(column));
    r->texts[static_cast<size_t>(column)] = itemText;
    return true;
}

bool ControlState::SetItemImage(int row, int column, int image) {
    ListRow* r = Row(row);
    if (!r || column < 0) return false;
    Fit(*r, static_cast<size_t>(column));
    r->images[static_cast<size_t>(column)] = image;
    return true;
}

// A row that does not exist clears the selection, so selectedRow is either a valid index or -1.
void ControlState::SelectRow(int row) { selectedRow = Row(row) ? row : -1; }

void ControlState::SetRange(int newLow, int newHigh) {
    low = newLow;
    high = newHigh;
    // std::clamp needs its lower bound first, hence min and max, while low and high keep the order
    // given. A position of 80 becomes 50 when the range turns into 0 to 50.
    pos = std::clamp(pos, std::min(low, high), std::max(low, high));
}

void ControlState::SetPos(int newPos) { pos = std::clamp(newPos, std::min(low, high), std::max(low, high)); }

void CheckControlIds(const DialogLayout& layout) {
    std::set<int> seen;
    for (const ControlSpec& spec : layout.controls) {
        // Controls with CONTROL_ID_NONE may repeat since nobody addresses them. For other ids,
        // insert reports false in second when the id was already seen.
        if (spec.id != CONTROL_ID_NONE && !seen.insert(spec.id).second)
            throw ToolkitLayoutException("duplicate control id " + std::to_string(spec.id));
    }
}

// ---- dialog members that only read or store state ----

namespace {

// Null covers a missing window, an unknown id and a control of another kind alike, so each getter
// below needs one test before answering its neutral value.
ControlState* FindKind(const ToolkitDialog& dialog, int id, ControlKind kind) {
    ControlState* c = ControlStateOf(dialog, id);
    return c && c->spec.kind == kind ? c : nullptr;
}

}   // namespace

void ToolkitDialog::EndDialog(int result) {
    DialogState* state = DialogStateOf(*this);
    // The first call wins: later ones cannot replace the result. Nothing is destroyed here, so the
    // controls can still be read after this returns.
    if (!state || state->ended) return;
    state->ended = true;
    state->result = result;
}

bool ToolkitDialog::HasWindow() const { return window != nullptr; }

std::string ToolkitDialog::GetTitle() const {
    DialogState* state = DialogStateOf(*this);
    return state ? state->title : std::string();
}

std::string ToolkitDialog::GetControlText(int id) const {
    ControlState* c = ControlStateOf(*this, id);
    return c ? c->text : std::string();
}

bool ToolkitDialog::IsControlEnabled(int id) const {
    ControlState* c = ControlStateOf(*this, id);
    return c && c->enabled;
}

int ToolkitDialog::GetCheck(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_CHECKBOX);
    return c ? c->check : 0;
}

int ToolkitDialog::ListColumnWidth(int id, int column) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    if (!c || column < 0 || column >= static_cast<int>(c->columns.size())) return 0;
    const ListColumn& shown = c->columns[static_cast<size_t>(column)];
    return shown.shown >= 0 ? shown.shown : shown.width;
}

int ToolkitDialog::ListColumnCount(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    return c ? static_cast<int>(c->columns.size()) : 0;
}

uint32_t ToolkitDialog::ListExtendedStyle(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    return c ? c->extendedStyle : 0;
}

int ToolkitDialog::ListItemCount(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

std::string ToolkitDialog::ListItemText(int id, int row, int column) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    const ListRow* r = c ? c->Row(row) : nullptr;
    // A row stores entries only up to the highest column set, so a column never filled in this row
    // answers an empty text.
    if (!r || column < 0 || column >= static_cast<int>(r->texts.size())) return std::string();
    return r->texts[static_cast<size_t>(column)];
}

int ToolkitDialog::ListItemImage(int id, int row, int column) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    const ListRow* r = c ? c->Row(row) : nullptr;
    // The fallback is -1 rather than 0, because 0 is a real index into the image list.
    if (!r || column < 0 || column >= static_cast<int>(r->images.size())) return -1;
    return r->images[static_cast<size_t>(column)];
}

void ToolkitDialog::ListSetItemData(int id, int row, void* data) {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    // The pointer is stored as given and never dereferenced or freed here, so whoever set it must
    // keep its target alive while it is used.
    if (ListRow* r = c ? c->Row(row) : nullptr) r->data = data;
}

void* ToolkitDialog::ListItemData(int id, int row) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    const ListRow* r = c ? c->Row(row) : nullptr;
    return r ? r->data : nullptr;
}

int ToolkitDialog::ListSelectedRow(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_LIST);
    return c ? c->selectedRow : -1;
}

void ToolkitDialog::ProgressRange(int id, int& low, int& high) const {
    ControlState* c = FindKind(*this, id, CONTROL_PROGRESS);
    // Both outputs are written even when no such progress bar exists, so the caller never reads
    // unset values.
    low = c ? c->low : 0;
    high = c ? c->high : 0;
}

int ToolkitDialog::ProgressPos(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_PROGRESS);
    return c ? c->pos : 0;
}

bool ToolkitDialog::AnimationIsPlaying(int id) const {
    ControlState* c = FindKind(*this, id, CONTROL_ANIMATION);
    return c && c->playing;
}
