// The controls' state in memory, shared by the FLTK and headless toolkit backends.
#pragma once

#include "ui/toolkit/Toolkit.h"

#include <map>
#include <string>
#include <vector>

struct ListColumn {
    std::string title;
    int width = 0;   // as the dialog gave it
    int shown = -1;   // as a backend that fits columns to their texts draws it; -1: as given
};

struct ListRow {
    std::vector<std::string> texts;
    std::vector<int> images;
    void* data = nullptr;
    std::vector<int> widths;   // a drawing backend's measure of each text, kept by that backend
};

// What a control holds whatever draws it. The setters answer whether anything changed, so
// that a backend knows when to redraw.
struct ControlState {
    ControlSpec spec{};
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
    bool playing = false;

    void Init(const ControlSpec& from) {
        spec = from;
        text = from.text;
    }

    ListRow* Row(int row);
    const ListRow* Row(int row) const;
    int InsertColumn(int column, const std::string& title, int width);   // its index or -1
    int InsertRow(int row, const std::string& text, int image);   // its index or -1
    bool DeleteRow(int row);
    bool SetItemText(int row, int column, const std::string& text);
    bool SetItemImage(int row, int column, int image);
    void SelectRow(int row);   // -1 when there is no such row
    void SetRange(int newLow, int newHigh);
    void SetPos(int newPos);   // clamped to the range
};

// The window's own state, which a backend's ToolkitDialogWindow derives from.
struct DialogState {
    std::string title;
    bool ended = false;
    int result = DIALOG_CANCEL;
};

// The controls of one window by id, each a ControlState or a backend's type derived from it.
template <typename C>
struct ControlTable : DialogState {
    std::map<int, C> controls;

    C* Find(int id) {
        auto it = controls.find(id);
        return it != controls.end() ? &it->second : nullptr;
    }
    C* Find(int id, ControlKind kind) {
        C* c = Find(id);
        return c && c->spec.kind == kind ? c : nullptr;
    }
};

// Throws a ToolkitLayoutException when two controls of the layout share an id.
void CheckControlIds(const DialogLayout& layout);

// Defined by each backend that links ControlState.cpp: the state of the dialog's window and of
// its control `id`, null while the dialog has no window.
DialogState* DialogStateOf(const ToolkitDialog& dialog);
ControlState* ControlStateOf(const ToolkitDialog& dialog, int id);
