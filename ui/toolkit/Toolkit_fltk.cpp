// FLTK toolkit backend: the dialog layout as FLTK widgets, with FLTK's message boxes while it runs.
#include "ui/toolkit/Toolkit.h"
#include "ui/toolkit/ControlState.h"
#include "ui/toolkit/FltkImages.h"
#include "ui/toolkit/FontFace.h"

#include "platform/PlayerTexts.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// MS Sans Serif 8 pt: 6 x 13 pixels per 4 x 8 dialog units.
int DluX(int dlu) { return dlu * 6 / 4; }
// Integer division drops the fraction: 14 units become 182 / 8 = 22 pixels. Position and size are
// converted separately, so two controls that touch in dialog units may end a pixel apart.
int DluY(int dlu) { return dlu * 13 / 8; }

// The one face of every text, set up by SetUpFont for the player's language; a slot of its own,
// clear of the first free ones that a host drawing with FLTK itself would take.
const Fl_Font kFont = FL_FREE_FONT + 64;
const int kFontSize = 11;
// List drawing, hit testing and VisibleRows() share this height; a row drawn with another height
// would no longer match the row a click selects.
const int kRowHeight = 18;
const Fl_Color kWindowColor = fl_rgb_color(212, 208, 200);
const Fl_Color kSelectColor = fl_rgb_color(10, 36, 106);

class ListWidget;
class AnimationWidget;
class ProgressWidget;
class TextBox;

// A list column's widest text (pixels with its margin) and how many of its cells hold an image,
// kept up to date as rows change: fitting the columns then costs the same at any length.
struct ColumnNeed {
    int widest = 0;
    int images = 0;
    bool stale = false;   // the widest text went: `widest` is found again from the rows' widths
};

struct Control : ControlState {
    Fl_Widget* widget = nullptr;
    // list
    std::vector<ColumnNeed> needs;
    // animation
    std::vector<std::unique_ptr<Fl_RGB_Image>> frames;
    // Index into `frames` of the picture shown now.
    size_t frame = 0;
    // A negative playTo means the last frame. repeatsLeft counts the passes still to come after
    // the current one: 0 ends the clip with this pass, a negative value repeats it without end.
    int playFrom = 0, playTo = -1, repeatsLeft = 0;
};

// Fl_RGB_Image keeps the pointer it is given and does not copy the pixels, so they are copied here
// first and the result no longer depends on `pixels`. The 4 is the number of bytes per pixel.
std::unique_ptr<Fl_RGB_Image> MakeImage(const FltkPixels& pixels) {
    auto* data = new unsigned char[pixels.rgba.size()];
    std::copy(pixels.rgba.begin(), pixels.rgba.end(), data);
    auto image = std::make_unique<Fl_RGB_Image>(data, pixels.width, pixels.height, 4);
    image->alloc_array = 1;   // the image frees its copy
    return image;
}

// What ImageList::native points to. The pointer is untyped there, so AddIcon, Destroy and
// ListWidget::Picture must all cast it to this type.
struct NativeImages {
    std::vector<std::unique_ptr<Fl_RGB_Image>> images;
};

}   // namespace

// The state of one run: RunModal creates it and deletes it at the end. ToolkitDialog::window
// points here meanwhile, and the setters use that pointer to find their controls.
struct ToolkitDialogWindow : ControlTable<Control> {
    ToolkitDialog* dialog = nullptr;
    Fl_Double_Window* window = nullptr;
    // The exception that ended the run. It is held here so that it does not unwind through FLTK's
    // event loop, and RunModal throws it again once everything is taken down.
    std::exception_ptr failure;

    // Calls an event of the dialog; an exception ends the run and leaves RunModal afterwards.
    template <typename F>
    void Deliver(F&& event) {
        // FLTK can still hand over events before the modal loop sees `ended`; they are dropped, so
        // the dialog gets none after its end and the first exception is not overwritten.
        if (ended) return;
        try {
            event();
        } catch (...) {
            failure = std::current_exception();
            ended = true;
        }
    }
};

namespace {

// Set just before OnInitDialog and cleared after the loop. RunModal refuses to start while it is
// set, and DispatchEvent uses it to know whose keys to take.
ToolkitDialogWindow* g_running = nullptr;   // the dialog whose modal loop runs

// ---- widgets ----

// Static text and group boxes, drawn without FLTK's '@' symbols and '&' shortcuts.
class TextBox : public Fl_Widget {
public:
    TextBox(int x, int y, int w, int h, Control* control) : Fl_Widget(x, y, w, h), control(control) {}
    // Lets FitButtons tell a frame, which must grow with its contents, from plain text of the same
    // class.
    bool IsGroupBox() const { return control->spec.kind == CONTROL_GROUPBOX; }
    void draw() override {
        fl_font(kFont, kFontSize);
        fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
        if (control->spec.kind == CONTROL_GROUPBOX) {
            // The frame starts half a text line down, so that the caption sits across its top
            // edge.
            const int top = y() + fl_height() / 2;
            fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), kWindowColor);
            int tw = 0, th = 0;
            fl_measure(control->text.c_str(), tw, th, 0);
            if (!control->text.empty()) {
                fl_color(kWindowColor);
                // Blanks the frame line behind the caption, with 2 pixels to spare on either side:
                // the patch starts at x + 6 and is tw + 4 wide, the text starts at x + 8.
                fl_rectf(x() + 6, y(), tw + 4, fl_height());
                fl_color(FL_BLACK);
                fl_draw(control->text.c_str(), x() + 8, y(), tw, fl_height(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr,
                        0);
            }
            return;
        }
        // A one-line static may run past its box: FLTK's font is wider than the template's.
        const bool wrap = (control->spec.style & STYLE_WORDWRAP) != 0;
        // Only wrapped text is clipped and paints its own background. A one-line text paints none,
        // which is why Refresh redraws the whole window when it changes.
        if (wrap) {
            fl_push_clip(x(), y(), w(), h());
            fl_color(kWindowColor);   // a new text replaces the old one
            fl_rectf(x(), y(), w(), h());
        }
        Fl_Align align = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE;
        if (wrap) align |= FL_ALIGN_WRAP | FL_ALIGN_CLIP;
        fl_color(FL_BLACK);
        fl_draw(control->text.c_str(), x(), y(), w(), h(), align, nullptr, 0);
        if (wrap) fl_pop_clip();
    }
private:
    Control* control;
};

// A word-wrapped static whose text may be taller than its box: wheel and scroll bar move it.
class ScrollTextBox : public Fl_Group {
public:
    // The Fl_Group constructor makes this group the current one, so the scroll bar becomes its
    // child without an explicit add.
    ScrollTextBox(int x, int y, int w, int h, Control* control) : Fl_Group(x, y, w, h), control(control) {
        scrollbar = new Fl_Scrollbar(x + w - Fl::scrollbar_size(), y, Fl::scrollbar_size(), h);
        scrollbar->type(FL_VERTICAL);
        scrollbar->linesize(kFontSize + 2);
        scrollbar->callback(Scrolled, this);
        scrollbar->hide();
        // Without end() the controls built next would become children of this box instead of the
        // dialog window.
        end();
    }

    void draw() override {
        fl_font(kFont, kFontSize);
        int textWidth = w(), textHeight = 0;
        // fl_measure takes the wrap width in textWidth and returns the size there, so both
        // variables are set again before the second measurement.
        fl_measure(control->text.c_str(), textWidth, textHeight, 0);
        const bool scrolls = textHeight > h();
        // The bar takes room from the text, which may then wrap into more lines, so the height is
        // measured again at the narrower width.
        if (scrolls) {
            textWidth = w() - Fl::scrollbar_size() - 2;
            textHeight = 0;
            fl_measure(control->text.c_str(), textWidth, textHeight, 0);
        }
        // The one place where `top` is brought into range; the wheel just adds to it. With a box
        // of 100 pixels and a text of 260, maxTop is 160 and a top of 200 comes back to 160.
        const int maxTop = std::max(0, textHeight - h());
        top = std::clamp(top, 0, maxTop);
        if (scrolls) {
            scrollbar->value(top, h(), 0, textHeight);
            scrollbar->show();
        } else {
            scrollbar->hide();
        }
        fl_push_clip(x(), y(), w(), h());
        fl_color(kWindowColor);
        fl_rectf(x(), y(), w(), h());
        fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
        const int width = scrolls ? w() - Fl::scrollbar_size() - 2 : w();
        // The text is drawn from `top` pixels above the box at its full height, and the clip cuts
        // off what lies outside.
        fl_draw(control->text.c_str(), x(), y() - top, width, std::max(h(), textHeight),
                FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP, nullptr, 0);
        fl_pop_clip();
        // This draw() replaces Fl_Group's, which would have painted the child, so the bar has to
        // be drawn here.
        if (scrollbar->visible()) draw_child(*scrollbar);
    }

    int handle(int event) override {
        // The bar gets first refusal on events under the pointer; elsewhere the wheel is handled
        // below.
        if (scrollbar->visible() && Fl::event_inside(scrollbar) && Fl_Group::handle(event)) return 1;
        if (event == FL_MOUSEWHEEL && scrollbar->visible()) {
            // One notch moves three lines of 13 pixels, 39 in all. The result may be out of range
            // until the next draw clamps it.
            top += Fl::event_dy() * (kFontSize + 2) * 3;
            redraw();
            return 1;
        }
        return Fl_Group::handle(event);
    }

    // A new text is shown from its beginning. Whether it needs the bar is found out in draw(),
    // where it is measured.
    void TextChanged() {
        top = 0;
        redraw();
    }

private:
    static void Scrolled(Fl_Widget*, void* self) {
        auto* box = static_cast<ScrollTextBox*>(self);
        box->top = box->scrollbar->value();
        box->redraw();
    }
    Control* control;
    Fl_Scrollbar* scrollbar = nullptr;
    // Number of text pixels hidden above the box.
    int top = 0;
};

// A text cut at `width` pixels ends with "..." in the current font, as Win32's list does it;
// the cut falls between whole characters, never inside one's UTF-8 bytes.
std::string Ellipsized(const std::string& text, int width) {
    if (fl_width(text.c_str()) <= width) return text;
    const double dots = fl_width("...");
    std::string cut = text;
    while (!cut.empty() && fl_width(cut.c_str()) + dots > width) {
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
    }
    return cut.empty() ? std::string() : cut + "...";
}

ColumnNeed& NeedOf(Control& c, size_t column) {
    if (c.needs.size() <= column) c.needs.resize(column + 1);
    return c.needs[column];
}

// A text of a row, measured once as it is set; a cell that held its column's widest text and
// now holds a narrower one leaves the column to be measured again from the rows' widths.
void TextSet(Control& c, ListRow& row, size_t column) {
    if (row.widths.size() <= column) row.widths.resize(column + 1, 0);
    const std::string& text = column < row.texts.size() ? row.texts[column] : std::string();
    fl_font(kFont, kFontSize);
    const int was = row.widths[column];
    const int now = text.empty() ? 0 : static_cast<int>(fl_width(text.c_str())) + 7;
    row.widths[column] = now;
    ColumnNeed& need = NeedOf(c, column);
    if (now >= need.widest)
        need.widest = now;
    else if (was == need.widest)
        need.stale = true;
}

void ImageSet(Control& c, size_t column, int was, int now) {
    ColumnNeed& need = NeedOf(c, column);
    need.images += (now >= 0 ? 1 : 0) - (was >= 0 ? 1 : 0);
}

void RowGoes(Control& c, const ListRow& row) {
    for (size_t column = 0; column < row.images.size(); ++column) ImageSet(c, column, row.images[column], -1);
    for (size_t column = 0; column < row.widths.size(); ++column)
        if (row.widths[column] > 0 && row.widths[column] == NeedOf(c, column).widest) NeedOf(c, column).stale = true;
}

// The widest text of each column whose widest text went, from the widths kept in the rows.
void Remeasure(Control& c) {
    for (size_t column = 0; column < c.needs.size(); ++column) {
        ColumnNeed& need = c.needs[column];
        if (!need.stale) continue;
        need.widest = 0;
        for (const ListRow& row : c.rows)
            if (column < row.widths.size()) need.widest = std::max(need.widest, row.widths[column]);
        need.stale = false;
    }
}

class ProgressWidget : public Fl_Widget {
public:
    ProgressWidget(int x, int y, int w, int h, Control* control) : Fl_Widget(x, y, w, h), control(control) {}
    void draw() override {
        fl_draw_box(FL_THIN_DOWN_BOX, x(), y(), w(), h(), kWindowColor);
        const int ix = x() + 2, iy = y() + 2, iw = w() - 4, ih = h() - 4;
        const int span = control->high - control->low;
        // An empty range would divide by zero below, and a widget of 4 pixels or less has no room
        // inside its frame.
        if (span <= 0 || iw <= 0 || ih <= 0) return;
        const double fraction = double(control->pos - control->low) / span;
        const int filled = static_cast<int>(iw * fraction);
        // A segmented bar, in blocks as wide as two thirds of its height.
        const int block = std::max(2, ih * 2 / 3), gap = 2;
        fl_color(kSelectColor);
        // A block is drawn once its left edge lies within the filled part, so the bar moves in
        // whole blocks. With ih = 15 a block is 10 wide and the step 12; 100 filled pixels give
        // blocks at 0, 12 and so on to 96, nine in all. The last block is cut at the inner edge.
        for (int bx = 0; bx < filled; bx += block + gap) fl_rectf(ix + bx, iy, std::min(block, iw - bx), ih);
    }
private:
    Control* control;
};

// Plays the frames held in its Control with an FLTK timer. AnimationPlay sets the range and the
// count before Start(), and Tick advances from there.
class AnimationWidget : public Fl_Widget {
public:
    AnimationWidget(int x, int y, int w, int h, Control* control) : Fl_Widget(x, y, w, h), control(control) {}
    // FLTK keeps the raw pointer with the timer, so a pending tick would otherwise reach a deleted
    // widget.
    ~AnimationWidget() override { Fl::remove_timeout(Tick, this); }
    void draw() override {
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(), FL_WHITE);
        if (control->frames.empty()) return;
        Fl_RGB_Image* image = control->frames[std::min(control->frame, control->frames.size() - 1)].get();
        // Frames are centred, and one larger than the widget is cut at the inside of its frame.
        fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4);
        image->draw(x() + (w() - image->w()) / 2, y() + (h() - image->h()) / 2);
        fl_pop_clip();
    }
    void Start() {
        // A second Play while the first still runs would leave two timers and double the speed, so
        // the old one goes first.
        Fl::remove_timeout(Tick, this);
        Fl::add_timeout(0.1, Tick, this);
    }
    void Stop() { Fl::remove_timeout(Tick, this); }
private:
    static void Tick(void* self) {
        auto* widget = static_cast<AnimationWidget*>(self);
        Control* c = widget->control;
        // Returning without repeat_timeout is what ends the timer; Start() has to set it up again.
        if (!c->playing || c->frames.empty()) return;
        // playTo arrives here as the caller gave it, so it is capped to the frames there are.
        const int last = c->playTo < 0 ? static_cast<int>(c->frames.size()) - 1
                                       : std::min(c->playTo, static_cast<int>(c->frames.size()) - 1);
        // With 5 frames and repeat 2, repeatsLeft starts at 1: frames 0 to 4 play, the count drops
        // to 0, they play again, and the clip stops with frame 4 still showing. A negative count
        // is neither zero nor lowered, so it goes on for good.
        if (static_cast<int>(c->frame) >= last) {
            if (c->repeatsLeft == 0) {
                c->playing = false;
                return;
            }
            if (c->repeatsLeft > 0) --c->repeatsLeft;
            c->frame = static_cast<size_t>(std::max(0, c->playFrom));
        } else {
            ++c->frame;
        }
        widget->redraw();
        // repeat_timeout counts from the moment the last tick was due, so the delays of single
        // ticks do not add up.
        Fl::repeat_timeout(0.1, Tick, self);
    }
    Control* control;
};

// Report-view list: image columns, full-row selection, no header, vertical scroll bar.
class ListWidget : public Fl_Group {
public:
    ListWidget(int x, int y, int w, int h, Control* control, ToolkitDialogWindow* owner)
        : Fl_Group(x, y, w, h), control(control), owner(owner) {
        box(FL_DOWN_BOX);
        color(FL_WHITE);
        scrollbar = new Fl_Scrollbar(x + w - 2 - Fl::scrollbar_size(), y + 2, Fl::scrollbar_size(), h - 4);
        scrollbar->type(FL_VERTICAL);
        scrollbar->linesize(1);
        scrollbar->callback(Scrolled, this);
        scrollbar->hide();
        end();
    }

    // Whole rows only: a list 100 pixels high shows 96 / 18 = 5. At least 1 is reported, so a very
    // low list can still scroll.
    int VisibleRows() const { return std::max(1, (h() - 4) / kRowHeight); }
    bool NeedsScrollbar() const { return static_cast<int>(control->rows.size()) > VisibleRows(); }
    // The width inside the 2-pixel frame. It shrinks when the rows outgrow the list and the bar
    // appears, which in turn changes what FitColumns can give out.
    int ClientWidth() const { return w() - 4 - (NeedsScrollbar() ? Fl::scrollbar_size() : 0); }

    // Brings columns, scroll range and bar in line with the rows in the Control. It has to follow
    // any change of rows, columns or `top`, because this is where `top` is clamped to the last
    // full page.
    void Changed() {
        FitColumns();
        const int rows = static_cast<int>(control->rows.size());
        const int maxTop = std::max(0, rows - VisibleRows());
        top = std::clamp(top, 0, maxTop);
        if (NeedsScrollbar()) {
            scrollbar->value(top, VisibleRows(), 0, rows);
            scrollbar->show();
        } else {
            scrollbar->hide();
        }
        redraw();
    }

    // A text column too narrow for its widest cell takes the room the others do not need, the
    // narrowest want first, so that short texts (a status) are whole before a long name takes
    // the rest; columns whose texts fit keep the widths they were given. The shown widths follow
    // from the given ones alone, so fitting again changes nothing.
    void FitColumns() {
        Remeasure(*control);
        const size_t count = control->columns.size();
        std::vector<int> need(count), order;
        int free = ClientWidth(), slack = 0;
        for (size_t c = 0; c < count; ++c) {
            const ColumnNeed& kept = NeedOf(*control, c);
            const int width = control->columns[c].width;
            need[c] = kept.images > 0 || kept.widest == 0 ? width : kept.widest;
            free -= width;
            slack += std::max(0, width - need[c]);
            control->columns[c].shown = width;
            if (need[c] > width) order.push_back(static_cast<int>(c));
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return need[a] - control->columns[a].width < need[b] - control->columns[b].width;
        });
        int room = std::max(0, free) + slack, granted = 0;
        for (int c : order) {
            ListColumn& column = control->columns[static_cast<size_t>(c)];
            const int grow = std::min(need[c] - column.width, room);
            column.shown += grow;
            room -= grow;
            granted += grow;
        }
        int owed = granted - free;   // the roomy ones give up what was taken (and any overflow)
        for (size_t c = 0; c < count && owed > 0; ++c) {
            ListColumn& column = control->columns[c];
            const int give = std::min(owed, std::max(0, column.shown - need[c]));
            column.shown -= give;
            owed -= give;
        }
    }

    void draw() override {
        Changed();
        draw_box();
        const int cx = x() + 2, cy = y() + 2, cw = ClientWidth(), ch = h() - 4;
        fl_push_clip(cx, cy, cw, ch);
        fl_color(FL_WHITE);
        fl_rectf(cx, cy, cw, ch);
        fl_font(kFont, kFontSize);
        const bool subImages = (control->extendedStyle & LISTEX_SUBITEMIMAGES) != 0;
        const bool fullRow = (control->extendedStyle & LISTEX_FULLROWSELECT) != 0;
        const int rows = static_cast<int>(control->rows.size());
        for (int r = top; r < rows && (r - top) * kRowHeight < ch; ++r) {
            const ListRow& row = control->rows[static_cast<size_t>(r)];
            const int ry = cy + (r - top) * kRowHeight;
            const bool selected = r == control->selectedRow;
            if (selected && fullRow) {
                int rowWidth = 0;
                for (const ListColumn& column : control->columns) rowWidth += std::max(0, column.shown);
                fl_color(kSelectColor);
                fl_rectf(cx, ry, rowWidth, kRowHeight);
            }
            int colX = cx;
            for (size_t c = 0; c < control->columns.size(); ++c) {
                // A column running past the list's right edge is cut (and ends in "...") at that edge.
                const int cwidth = std::min(control->columns[c].shown, cx + cw - colX);
                if (cwidth <= 0) continue;
                fl_push_clip(colX, ry, cwidth, kRowHeight);
                const bool highlight = selected && (fullRow || c == 0);
                int textX = colX + 2;
                const int image = c < row.images.size() ? row.images[c] : -1;
                if (image >= 0 && (c == 0 || subImages)) {
                    if (Fl_Image* picture = Picture(image)) {
                        picture->draw(colX + (c == 0 ? 2 : 0), ry + (kRowHeight - picture->h()) / 2);
                        textX = colX + (c == 0 ? 2 : 0) + picture->w() + 2;
                    }
                }
                const std::string& text = c < row.texts.size() ? row.texts[c] : empty;
                if (!text.empty()) {
                    int tw = 0, th = 0;
                    fl_measure(text.c_str(), tw, th, 0);
                    if (highlight && !fullRow) {
                        fl_color(kSelectColor);
                        fl_rectf(textX - 1, ry + 1, std::min(tw + 4, colX + cwidth - textX + 1), kRowHeight - 2);
                    }
                    fl_color(highlight ? FL_WHITE : FL_BLACK);
                    const int room = colX + cwidth - textX - 2;
                    fl_draw(Ellipsized(text, room - 2).c_str(), textX + 1, ry, room, kRowHeight,
                            FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
                }
                fl_pop_clip();
                colX += cwidth;
            }
        }
        fl_pop_clip();
        if (scrollbar->visible()) draw_child(*scrollbar);
    }

    int handle(int event) override {
        if (scrollbar->visible() && Fl::event_inside(scrollbar) && Fl_Group::handle(event)) return 1;
        switch (event) {
        case FL_PUSH: {
            if (Fl::event_button() != FL_LEFT_MOUSE || !active_r()) return 1;
            const int ey = Fl::event_y() - (y() + 2), ex = Fl::event_x() - (x() + 2);
            int row = ey >= 0 ? top + ey / kRowHeight : -1;
            if (row >= static_cast<int>(control->rows.size())) row = -1;
            int column = 0, colX = 0;
            for (size_t c = 0; c < control->columns.size(); ++c) {
                column = static_cast<int>(c);
                colX += control->columns[c].shown;
                if (ex < colX) break;
            }
            if (row >= 0) {
                control->selectedRow = row;
                redraw();
            }
            take_focus();
            const int id = control->spec.id;
            ToolkitDialogWindow* w = owner;
            w->Deliver([w, id, row, column] { w->dialog->OnListClick(id, row, column); });
            return 1;
        }
        case FL_RELEASE: return 1;
        case FL_MOUSEWHEEL:
            top += Fl::event_dy() * 3;
            Changed();
            return 1;
        case FL_FOCUS: return active_r() ? 1 : 0;
        case FL_UNFOCUS: return 1;
        case FL_KEYBOARD: return Key(Fl::event_key());
        default: return Fl_Group::handle(event);
        }
    }

private:
    // Up and Down move the selection, Space ticks the selected row as a click in its first column.
    int Key(int key) {
        // Returning 0 tells FLTK that the key was not used, so it may offer it elsewhere.
        if (!active_r()) return 0;
        const int rows = static_cast<int>(control->rows.size());
        const int id = control->spec.id;
        ToolkitDialogWindow* w = owner;
        if (key == ' ') {
            const int row = control->selectedRow;
            if (row >= 0) w->Deliver([w, id, row] { w->dialog->OnListClick(id, row, 0); });
            return 1;
        }
        if (key != FL_Up && key != FL_Down) return 0;
        // With nothing selected, either arrow selects the first row.
        int row = control->selectedRow < 0 ? 0 : control->selectedRow + (key == FL_Down ? 1 : -1);
        // At either end, and in an empty list, the key is used up without an event.
        if (row < 0 || row >= rows) return 1;
        control->selectedRow = row;
        if (row < top) top = row;
        // Scrolls just far enough to show the row: with 5 visible rows and top 0, moving to row 5
        // makes top 1.
        if (row >= top + VisibleRows()) top = row - VisibleRows() + 1;
        Changed();
        // Sent after the selection is stored, so the handler sees the new row. Mouse clicks report
        // OnListClick instead.
        w->Deliver([w, id, row] { w->dialog->OnListSelect(id, row); });
        return 1;
    }
    // Null when there is no image list, it has been destroyed or the index is out of range; the
    // cell then shows its text alone. The list is looked up at each draw and not owned here.
    Fl_Image* Picture(int image) const {
        if (!control->images || !control->images->native) return nullptr;
        auto* native = static_cast<NativeImages*>(control->images->native);
        if (image < 0 || image >= static_cast<int>(native->images.size())) return nullptr;
        return native->images[static_cast<size_t>(image)].get();
    }
    static void Scrolled(Fl_Widget*, void* self) {
        auto* list = static_cast<ListWidget*>(self);
        list->top = list->scrollbar->value();
        list->redraw();
    }

    Control* control;
    ToolkitDialogWindow* owner;
    Fl_Scrollbar* scrollbar;
    int top = 0;
    // Stands for the text of cells a row does not have, so that draw() can bind a reference
    // without copying strings.
    const std::string empty;
};

// Enter and Esc end the dialog whatever has focus; the window manager's close does what Esc does.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h, ToolkitDialogWindow* owner) : Fl_Double_Window(w, h), owner(owner) {}
    // How ButtonClicked gets from a widget to the run, since the callback's own data is taken up
    // by the control's id.
    ToolkitDialogWindow* owner;
};

// Installed as FLTK's event dispatcher for the run, so it sees a key before the focused widget
// does.
int DispatchEvent(int event, Fl_Window* window) {
    ToolkitDialogWindow* running = g_running;
    // Only keys of the dialog's own window are taken; a message box has its own window and keeps
    // its Enter and Esc.
    if (running && running->window == window && (event == FL_KEYBOARD || event == FL_SHORTCUT)) {
        const int key = Fl::event_key();
        if (key == FL_Enter || key == FL_KP_Enter) {
            running->Deliver([running] { running->dialog->OnOK(); });
            return 1;
        }
        if (key == FL_Escape) {
            running->Deliver([running] { running->dialog->OnCancel(); });
            return 1;
        }
    }
    // Fl::handle_ is FLTK's normal handling. Fl::handle would call the installed dispatcher, and
    // so this function, again.
    return Fl::handle_(event, window);
}

// Replaces FLTK's default callback, which hides the window. The dialog therefore stays open until
// OnCancel ends it.
void WindowClosed(Fl_Widget*, void* data) {
    auto* owner = static_cast<ToolkitDialogWindow*>(data);
    owner->Deliver([owner] { owner->dialog->OnCancel(); });
}

void ButtonClicked(Fl_Widget* widget, void* data) {
    auto* owner = static_cast<ToolkitDialogWindow*>(
            widget->window() ? static_cast<DialogWindow*>(widget->window())->owner : nullptr);
    if (!owner) return;
    // BuildWidget packed the id into the callback's data pointer.
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(data));
    // The new tick is copied into the state before the event, so the handler reads the box as the
    // user now sees it. A push button is not found under this kind and passes by.
    if (Control* c = owner->Find(id, CONTROL_CHECKBOX))
        c->check = static_cast<Fl_Check_Button*>(widget)->value() ? 1 : 0;
    owner->Deliver([owner, id] { owner->dialog->OnButtonClicked(id); });
}

// The downloader's reports: the descriptor is taken out of FLTK's watch while they are
// dispatched, so a message box shown by a report does not find it readable again and spin.
int g_wakeFd = -1;
void ReportsWaiting(int fd, void*);
void WatchReports() {
    if (g_wakeFd >= 0) Fl::add_fd(g_wakeFd, FL_READ, ReportsWaiting, nullptr);
}
void ReportsWaiting(int fd, void*) {
    Fl::remove_fd(fd);
    ToolkitDispatchReports(0);
    // Watching resumes only during a run; RunModal takes the descriptor out for good when its loop
    // ends.
    if (g_running) WatchReports();
}

// Installed for the length of a run, so that boxes asked for through the common message box
// function appear as FLTK windows too.
class FltkMessageBoxes : public IMessageBoxHandler {
public:
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) override {
        return ToolkitMessageBox(text, caption, buttons, icon);
    }
};

void ApplyFont(Fl_Widget* widget) {
    widget->labelfont(kFont);
    widget->labelsize(kFontSize);
}

// A new widget joins FLTK's current group, so this has to run between the creation of the dialog
// window and its end(). That window then owns the widget. Callers must have called Init on the
// Control, whose spec and text are read here.
Fl_Widget* BuildWidget(Control& c, ToolkitDialogWindow* owner) {
    const ControlSpec& s = c.spec;
    const int x = DluX(s.x), y = DluY(s.y), w = DluX(s.cx), h = DluY(s.cy);
    const void* idData = reinterpret_cast<void*>(static_cast<intptr_t>(s.id));
    switch (s.kind) {
    case CONTROL_GROUPBOX:
    case CONTROL_STATIC:
        // Refresh makes the same test on the style before it casts the widget, so the two must
        // agree.
        if (s.kind == CONTROL_STATIC && (s.style & STYLE_VSCROLL)) return new ScrollTextBox(x, y, w, h, &c);
        return new TextBox(x, y, w, h, &c);
    case CONTROL_PUSHBUTTON: {
        auto* button = new Fl_Button(x, y, w, h);
        button->copy_label(c.text.c_str());
        button->box(FL_UP_BOX);
        button->color(kWindowColor);
        // Buttons stay out of keyboard focus, so clicking one does not take the arrow keys from
        // the list.
        button->clear_visible_focus();
        ApplyFont(button);
        button->callback(ButtonClicked, const_cast<void*>(idData));
        return button;
    }
    case CONTROL_CHECKBOX: {
        auto* check = new Fl_Check_Button(x, y, w, h);
        check->copy_label(c.text.c_str());
        check->down_box(FL_DOWN_BOX);
        check->clear_visible_focus();
        ApplyFont(check);
        check->callback(ButtonClicked, const_cast<void*>(idData));
        return check;
    }
    case CONTROL_EDIT: {
        // Fl_Output shows text the user can select and copy but not change.
        auto* edit = new Fl_Output(x, y, w, h);
        edit->box((s.style & STYLE_STATICEDGE) ? FL_THIN_DOWN_BOX : FL_DOWN_BOX);
        edit->color(kWindowColor);
        edit->textfont(kFont);
        edit->textsize(kFontSize);
        edit->value(c.text.c_str());
        edit->clear_visible_focus();
        return edit;
    }
    case CONTROL_LIST: return new ListWidget(x, y, w, h, &c, owner);
    case CONTROL_PROGRESS: return new ProgressWidget(x, y, w, h, &c);
    case CONTROL_ANIMATION: return new AnimationWidget(x, y, w, h, &c);
    }
    // A control without a widget must not get into the table: EnableControl and others use the
    // widget without testing for null.
    throw ToolkitLayoutException("unknown control kind");
}

// Translated labels can be wider than the English the layout was drawn for: a button grows to
// its text and pushes its row right; group boxes keep their margin round what they hold, and the
// window its margin round everything. Buttons whose texts fit move nothing.
void FitButtons(Fl_Window* win) {
    struct Box {
        int x, y, r, b;
    };
    auto boxOf = [](const Fl_Widget* w) { return Box{w->x(), w->y(), w->x() + w->w(), w->y() + w->h()}; };
    auto holds = [](const Box& a, const Box& b) { return a.x <= b.x && a.y <= b.y && a.r >= b.r && a.b >= b.b; };
    std::vector<Box> was;
    for (int i = 0; i < win->children(); ++i) was.push_back(boxOf(win->child(i)));
    bool moved = false;
    for (int i = 0; i < win->children(); ++i) {
        auto* button = dynamic_cast<Fl_Button*>(win->child(i));
        if (!button || !button->label()) continue;
        fl_font(button->labelfont(), button->labelsize());
        const bool check = dynamic_cast<Fl_Check_Button*>(button) != nullptr;
        const int need = static_cast<int>(fl_width(button->label())) + (check ? button->labelsize() + 10 : 4);
        const int dx = need - button->w(), right = button->x() + button->w();
        if (dx <= 0) continue;
        moved = true;
        for (int j = 0; j < win->children(); ++j) {
            Fl_Widget* o = win->child(j);
            if (o->x() >= right && o->y() < button->y() + button->h() && o->y() + o->h() > button->y())
                o->position(o->x() + dx, o->y());
        }
        button->size(need, button->h());
    }
    if (!moved) return;
    int usedRight = 0, nowRight = 0;
    for (int i = 0; i < win->children(); ++i) {
        Fl_Widget* g = win->child(i);
        usedRight = std::max(usedRight, was[i].r);
        const auto* text = dynamic_cast<TextBox*>(g);
        if (!text || !text->IsGroupBox()) continue;
        int inner = 0, now = 0;
        for (int j = 0; j < win->children(); ++j)
            if (j != i && holds(was[i], was[j])) {
                inner = std::max(inner, was[j].r);
                now = std::max(now, win->child(j)->x() + win->child(j)->w());
            }
        if (inner) g->size(std::max(g->w(), now + was[i].r - inner - g->x()), g->h());
    }
    for (int i = 0; i < win->children(); ++i) nowRight = std::max(nowRight, win->child(i)->x() + win->child(i)->w());
    win->size(std::max(win->w(), nowRight + win->w() - usedRight), win->h());
    win->redraw();
}

void Refresh(Control* c) {
    if (!c || !c->widget) return;
    switch (c->spec.kind) {
    case CONTROL_PUSHBUTTON:
    case CONTROL_CHECKBOX:
        // A text set after start-up is fitted as the start-up ones were.
        c->widget->copy_label(c->text.c_str());
        if (c->widget->window()) FitButtons(c->widget->window());
        break;
    case CONTROL_EDIT: static_cast<Fl_Output*>(c->widget)->value(c->text.c_str()); break;
    case CONTROL_LIST: static_cast<ListWidget*>(c->widget)->Changed(); break;
    case CONTROL_STATIC:
        if (c->spec.style & STYLE_VSCROLL) {
            static_cast<ScrollTextBox*>(c->widget)->TextChanged();
            break;
        }
        [[fallthrough]];
    case CONTROL_GROUPBOX:
        // The text may run past the box, where only the window's background can erase it.
        if (c->widget->window()) c->widget->window()->redraw();
        break;
    default: break;
    }
    c->widget->redraw();
}

// The game's window: the window holding the input focus (or its nearest ancestor) that names
// this process in _NET_WM_PID; None when the focus lies with another program or nowhere.
Window GameWindow() {
    Window focus = None;
    int revert = 0;
    // RunModal asks before the dialog is shown, since afterwards the focus may lie on the dialog
    // itself.
    XGetInputFocus(fl_display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return None;
    // True means the atom is not created. If it does not exist, no window can carry the property.
    const Atom pidAtom = XInternAtom(fl_display, "_NET_WM_PID", True);
    if (pidAtom == None) return None;
    Window w = focus;
    // The limit keeps the climb short even in an unusual window tree.
    for (int depth = 0; depth < 32 && w != None; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(fl_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            // Xlib hands out items of format 32 as unsigned long, even where a long has 64 bits,
            // so the value must be read as one.
            const bool ours = format == 32 && count == 1 &&
                              static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
            XFree(data);
            // The first window that has the property decides; a foreign process id there ends the
            // search.
            return ours ? w : None;
        }
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(fl_display, w, &root, &parent, &children, &n)) return None;
        // Only the parent is wanted, but Xlib allocates the list of children as well and the
        // caller has to free it.
        if (children) XFree(children);
        if (w == root) break;
        w = parent;
    }
    return None;
}

// Centred on the game's window when there is one, else on the screen; kept on the screen.
void PlaceDialog(Fl_Window* win, Window game) {
    int x = (Fl::w() - win->w()) / 2, y = (Fl::h() - win->h()) / 2;
    XWindowAttributes attributes;
    if (game != None && XGetWindowAttributes(fl_display, game, &attributes)) {
        int gx = 0, gy = 0;
        Window child = None;
        // A window manager may put the game's window inside a frame of its own, so its x and y are
        // relative to that. Its corner is translated to root coordinates instead.
        XTranslateCoordinates(fl_display, game, attributes.root, 0, 0, &gx, &gy, &child);
        // A game 800 wide at 100 and a dialog of 300 give 100 + 250 = 350.
        x = gx + (attributes.width - win->w()) / 2;
        y = gy + (attributes.height - win->h()) / 2;
        // The outer max wins for a dialog wider than the screen: its left edge stays visible and
        // the right one runs off.
        x = std::max(0, std::min(x, Fl::w() - win->w()));
        y = std::max(0, std::min(y, Fl::h() - win->h()));
    }
    win->position(x, y);
}

// Xft draws a text in one face, without falling back to another for a glyph it lacks: the face
// is fontconfig's sans when that has every character the player may read, else one that has.
void SetUpFont(const std::vector<std::string>& shown) {
    static std::set<std::string> names;   // FLTK keeps the pointer it is given
    const std::string& language = PlayerLanguage();
    const std::string face = FaceCovering("sans", language, TextsToCover(language, shown));
    Fl::set_font(kFont, names.insert(" " + face).first->c_str());   // " ": the regular style
}

// FLTK would end the program if it could not open the display itself. Opening it here first turns
// that into an exception which callers can handle.
void OpenDisplay() {
    if (fl_display) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw ToolkitDisplayException("cannot open the X display");
    fl_open_display(display);
}

// Null when no dialog runs, so the setters built on it then do nothing. The match on the kind is
// what allows them to cast the widget.
Control* FindIn(const ToolkitDialog* dialog, int id, ControlKind kind) {
    return dialog->window ? dialog->window->Find(id, kind) : nullptr;
}
Control* FindAny(const ToolkitDialog* dialog, int id) { return dialog->window ? dialog->window->Find(id) : nullptr; }

}   // namespace

// Null outside a run, as there is no state to show then.
DialogState* DialogStateOf(const ToolkitDialog& dialog) { return dialog.window; }
ControlState* ControlStateOf(const ToolkitDialog& dialog, int id) { return FindAny(&dialog, id); }

// ---- image list ----

ImageList::ImageList() = default;
ImageList::~ImageList() { Destroy(); }

bool ImageList::Create(int cx, int cy, int colourBits, int initial, int grow) {
    // The old pictures go first, so a call with a bad size leaves the list empty rather than
    // unchanged.
    Destroy();
    if (cx <= 0 || cy <= 0) return false;
    width = cx;
    height = cy;
    native = new NativeImages;
    return true;
}

int ImageList::AddIcon(int iconResourceId) {
    if (!native) return -1;
    FltkPixels pixels;
    if (!LoadFltkIcon(iconResourceId, pixels) || pixels.width <= 0 || pixels.height <= 0) return -1;
    // Pictures and ids are added together, so an index means the same entry in both. A failure
    // above leaves both as they were and returns -1.
    static_cast<NativeImages*>(native)->images.push_back(MakeImage(pixels));
    icons.push_back(iconResourceId);
    return Count() - 1;
}

void ImageList::Destroy() {
    // The cast gives delete the real type, so that the pictures are freed too. Deleting null does
    // nothing, so Destroy can be called repeatedly.
    delete static_cast<NativeImages*>(native);
    native = nullptr;
    icons.clear();
    width = height = 0;
}

// ---- dialog ----

ToolkitDialog::ToolkitDialog(DialogLayout layout) : layout(std::move(layout)) {}

ToolkitDialog::~ToolkitDialog() {
    // RunModal normally has cleared this already. The FLTK window goes first, because its widgets
    // point into the Controls of the other object.
    if (window) {
        delete window->window;
        delete window;
    }
}

int ToolkitDialog::RunModal() {
    if (window || g_running) throw ToolkitLayoutException("a dialog is already running");
    OpenDisplay();
    std::vector<std::string> shown = {layout.title};
    for (const ControlSpec& spec : layout.controls) shown.push_back(spec.text);
    SetUpFont(shown);

    auto owner = std::make_unique<ToolkitDialogWindow>();
    owner->dialog = this;
    owner->title = layout.title;
    CheckControlIds(layout);

    auto* win = new DialogWindow(DluX(layout.cx), DluY(layout.cy), owner.get());
    owner->window = win;
    win->color(kWindowColor);
    win->copy_label(owner->title.c_str());
    win->callback(WindowClosed, owner.get());
    // Controls nobody addresses get negative keys, so they live in the same map.
    int anonymous = -1000000;
    for (const ControlSpec& spec : layout.controls) {
        const int key = spec.id == CONTROL_ID_NONE ? anonymous++ : spec.id;
        Control& c = owner->controls[key];
        c.Init(spec);
        c.widget = BuildWidget(c, owner.get());
    }
    win->end();
    FitButtons(win);
    win->set_modal();
    const Window game = GameWindow();
    PlaceDialog(win, game);
    window = owner.release();

    FltkMessageBoxes boxes;
    IMessageBoxHandler* previousBoxes = SetMessageBoxHandler(&boxes);
    Fl_Event_Dispatch previousDispatch = Fl::event_dispatch();
    Fl::event_dispatch(DispatchEvent);
    g_running = window;
    g_wakeFd = ToolkitWakeHandle();

    window->Deliver([this] { OnInitDialog(); });
    if (!window->ended) {
        win->show();
        // The window manager keeps the dialog above the game's window it belongs to.
        if (game != None) XSetTransientForHint(fl_display, fl_xid(win), game);
        WatchReports();
        while (!window->ended) {
            Fl::wait(0.25);
            ToolkitDispatchReports(0);
        }
    }

    if (g_wakeFd >= 0) Fl::remove_fd(g_wakeFd);
    g_wakeFd = -1;
    g_running = nullptr;
    Fl::event_dispatch(previousDispatch);
    SetMessageBoxHandler(previousBoxes);

    std::exception_ptr failure = window->failure;
    const int result = window->result;
    try {
        OnDestroyed();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    win->hide();
    delete win;
    delete window;
    window = nullptr;
    Fl::flush();
    if (failure) std::rethrow_exception(failure);
    return result;
}

void ToolkitDialog::SetTitle(const std::string& text) {
    if (!window) return;
    window->title = text;
    window->window->copy_label(text.c_str());
}

void ToolkitDialog::SetControlText(int id, const std::string& text) {
    if (Control* c = FindAny(this, id)) {
        c->text = text;
        Refresh(c);
    }
}

void ToolkitDialog::EnableControl(int id, bool enable) {
    Control* c = FindAny(this, id);
    if (!c) return;
    // FocusedControl reads this flag, so it must follow the widget's state.
    c->enabled = enable;
    if (enable)
        c->widget->activate();
    else
        c->widget->deactivate();
}

int ToolkitDialog::ClientWidth(int id) const {
    Control* c = FindAny(this, id);
    if (!c) return 0;
    if (c->spec.kind == CONTROL_LIST) return static_cast<ListWidget*>(c->widget)->ClientWidth();
    // A border takes 2 pixels on each side: an edged control 100 wide reports 96.
    const int border = (c->spec.style & (STYLE_CLIENTEDGE | STYLE_STATICEDGE)) ? 2 : 0;
    return std::max(0, c->widget->w() - 2 * border);
}

void ToolkitDialog::SetFocusTo(int id) {
    if (Control* c = FindAny(this, id)) c->widget->take_focus();
}

int ToolkitDialog::FocusedControl() const {
    if (!window) return CONTROL_ID_NONE;
    // The focus may lie on a child of a control's widget, so the search climbs through the parents
    // until one belongs to a control. Controls without an id have negative keys and are passed
    // over.
    for (Fl_Widget* f = Fl::focus(); f; f = f->parent()) {
        for (auto& entry : window->controls)
            if (entry.second.widget == f && entry.first >= 0 && entry.second.enabled) return entry.first;
    }
    return CONTROL_ID_NONE;
}

bool ToolkitDialog::IsActive() const {
    // Fl::first_window is the topmost FLTK window, so this is false while a message box is open
    // over the dialog.
    return window && window->window->shown() && Fl::first_window() == window->window;
}

void ToolkitDialog::Activate() {
    if (window) window->window->show();   // raises the window and asks for the focus
}

void ToolkitDialog::PumpEvents(int timeoutMs) {
    // A negative timeout waits practically without limit; 250 becomes 0.25 seconds.
    Fl::wait(timeoutMs < 0 ? 1e20 : timeoutMs / 1000.0);
    ToolkitDispatchReports(0);
}

void ToolkitDialog::SetCheck(int id, int state) {
    if (Control* c = FindIn(this, id, CONTROL_CHECKBOX)) {
        c->check = state ? 1 : 0;
        // Setting the value from code does not run the button's callback, so OnButtonClicked is
        // not called.
        static_cast<Fl_Check_Button*>(c->widget)->value(c->check);
    }
}

int ToolkitDialog::ListInsertColumn(int id, int column, const std::string& title, int width) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    const int index = c ? c->InsertColumn(column, title, width) : -1;
    if (index >= 0) {
        NeedOf(*c, c->columns.size() - 1);
        for (ColumnNeed& need : c->needs) need.stale = true;
        Refresh(c);
    }
    return index;
}

void ToolkitDialog::ListSetColumnWidth(int id, int column, int width) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (c && column >= 0 && column < static_cast<int>(c->columns.size())) {
        c->columns[static_cast<size_t>(column)].width = width;
        Refresh(c);
    }
}

void ToolkitDialog::ListSetExtendedStyle(int id, uint32_t styles) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) {
        c->extendedStyle = styles;
        Refresh(c);
    }
}

void ToolkitDialog::ListSetImageList(int id, ImageList* images) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) {
        // Only the pointer is kept: the caller's list must outlive its use here or be replaced
        // first.
        c->images = images;
        Refresh(c);
    }
}

int ToolkitDialog::ListInsertItem(int id, int row, const std::string& text, int image) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    const int index = c ? c->InsertRow(row, text, image) : -1;
    if (index >= 0) {
        ListRow& added = *c->Row(index);
        TextSet(*c, added, 0);
        ImageSet(*c, 0, -1, image);
        Refresh(c);
    }
    return index;
}

bool ToolkitDialog::ListDeleteItem(int id, int row) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || !c->Row(row)) return false;
    RowGoes(*c, *c->Row(row));
    c->DeleteRow(row);
    Refresh(c);
    return true;
}

// A cell's new text or image may change what its column needs: the list fits its columns again.
void ToolkitDialog::ListSetItemText(int id, int row, int column, const std::string& text) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || column < 0) return;
    const ListRow* r = c->Row(row);
    const size_t at = static_cast<size_t>(column);
    if (r && at < r->texts.size() && r->texts[at] == text) return;
    if (!c->SetItemText(row, column, text)) return;
    TextSet(*c, *c->Row(row), at);
    Refresh(c);
}

void ToolkitDialog::ListSetItemImage(int id, int row, int column, int image) {
    Control* c = FindIn(this, id, CONTROL_LIST);
    if (!c || column < 0 || !c->Row(row)) return;
    const ListRow& r = *c->Row(row);
    const size_t at = static_cast<size_t>(column);
    const int was = at < r.images.size() ? r.images[at] : -1;
    if (was == image && at < r.images.size()) return;
    if (!c->SetItemImage(row, column, image)) return;
    ImageSet(*c, at, was, image);
    Refresh(c);
}

void ToolkitDialog::ListSetTipColumn(int id, int column) {}

// redraw() only marks a widget and FLTK paints later, so a run of row changes is not painted one
// by one even without a freeze.
void ToolkitDialog::ListFreeze(int id, bool frozen) {}

void ToolkitDialog::ListSelectRow(int id, int row) {
    if (Control* c = FindIn(this, id, CONTROL_LIST)) {
        // Selecting from code sends no OnListSelect; that event comes from the arrow keys.
        c->SelectRow(row);
        c->widget->redraw();
    }
}

void ToolkitDialog::ProgressSetRange(int id, int low, int high) {
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS)) {
        c->SetRange(low, high);
        c->widget->redraw();
    }
}

void ToolkitDialog::ProgressSetPos(int id, int pos) {
    if (Control* c = FindIn(this, id, CONTROL_PROGRESS)) {
        c->SetPos(pos);
        c->widget->redraw();
    }
}

bool ToolkitDialog::AnimationOpen(int id, int clipId) {
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    if (!c) return false;
    std::vector<FltkPixels> frames;
    // Loaded into a local vector first, so a failure leaves the current clip as it was.
    if (!LoadFltkClip(clipId, frames) || frames.empty()) return false;
    // The timer is stopped before the frames it steps through are replaced. The new clip stands at
    // its first frame until AnimationPlay.
    static_cast<AnimationWidget*>(c->widget)->Stop();
    c->frames.clear();
    for (const FltkPixels& frame : frames) c->frames.push_back(MakeImage(frame));
    c->frame = 0;
    c->playing = false;
    c->widget->redraw();
    return true;
}

bool ToolkitDialog::AnimationPlay(int id, int from, int to, int repeat) {
    Control* c = FindIn(this, id, CONTROL_ANIMATION);
    if (!c || c->frames.empty() || repeat == 0) return false;
    c->playFrom = std::clamp(from, 0, static_cast<int>(c->frames.size()) - 1);
    c->playTo = to;
    // The pass about to start is not counted: repeat 3 leaves 2, and any negative value becomes -1
    // for endless.
    c->repeatsLeft = repeat < 0 ? -1 : repeat - 1;
    c->frame = static_cast<size_t>(c->playFrom);
    c->playing = true;
    static_cast<AnimationWidget*>(c->widget)->Start();
    c->widget->redraw();
    return true;
}

void ToolkitDialog::AnimationStop(int id) {
    if (Control* c = FindIn(this, id, CONTROL_ANIMATION)) {
        c->playing = false;
        // Stopping goes back to the first frame, whereas a clip that runs out stays on its last
        // one.
        c->frame = 0;
        static_cast<AnimationWidget*>(c->widget)->Stop();
        c->widget->redraw();
    }
}

MessageBoxAnswer ToolkitMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                   MessageBoxIcon icon) {
    if (!fl_display) {
        try {
            OpenDisplay();
        } catch (const ToolkitException&) {
            // No display: the platform's fallback answers.
            IMessageBoxHandler* previous = SetMessageBoxHandler(nullptr);
            MessageBoxAnswer answer = ShowMessageBox(text, caption, buttons, icon);
            SetMessageBoxHandler(previous);
            return answer;
        }
    }
    fl_message_title(caption.c_str());
    SetUpFont({caption, text});
    fl_message_font(kFont, kFontSize + 1);
    Fl_Widget* mark = fl_message_icon();
    switch (icon) {
    case MB_ICON_STOP:
        mark->label("X");
        mark->color(FL_RED);
        mark->labelcolor(FL_WHITE);
        break;
    case MB_ICON_QUESTION:
        mark->label("?");
        mark->color(FL_BLUE);
        mark->labelcolor(FL_WHITE);
        break;
    case MB_ICON_EXCLAMATION:
        mark->label("!");
        mark->color(FL_YELLOW);
        mark->labelcolor(FL_BLACK);
        break;
    case MB_ICON_NONE:
        mark->label("i");
        mark->color(FL_WHITE);
        mark->labelcolor(FL_BLUE);
        break;
    }
    if (buttons == MB_BUTTONS_YESNO) {
        // Button 0 is also what Esc and the close box answer: No.
        return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1 ? MB_ANSWER_YES : MB_ANSWER_NO;
    }
    // The only button as FLTK's default button, so that Enter answers as well as Esc.
    fl_choice("%s", nullptr, "OK", nullptr, text.c_str());
    return MB_ANSWER_OK;
}
