// A small host for the window tests: runs the FLTK updater dialog and logs what it shows.
//   DialogHost run PROGRAM CATALOG_URL DOWNLOAD_DIR REGISTRY_KEY INSTALL_DIR REGISTRY_ROOT
//   DialogHost package OUT.upd ID NAME PAYLOAD [REQUIRED_ID...]   (a move-type package)
//   DialogHost package-run OUT.upd ID NAME PAYLOAD                (a run-type package)
// Every report and click is followed by one "status:" / "rows:" line on standard output, so the
// driving script can wait for a state before it clicks on.
#include "engine/PlayerLanguage.h"
#include "ui/UpdaterDialog.h"

#include "model/TUDRecord.h"
#include "engine/UpdateEngine.h"
#include "installer/Package.h"
#include "platform/PlayerTexts.h"
#include "platform/RegistryStore.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xft/Xft.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

// FLTK's current Xft face: exported, though declared for FLTK's own files only.
extern void* fl_xftfont;

namespace {

class LoggingDialog : public UpdaterDialog {
public:
    void ReportFailed(const std::string& text) override {
        UpdaterDialog::ReportFailed(text);
        Log("failed");
    }
    void ReportBusy(const std::string& text, TUDRecord* record, bool cancellable) override {
        UpdaterDialog::ReportBusy(text, record, cancellable);
        Log("busy");
    }
    void ReportProgress(const std::string& text, TUDRecord* record, float fraction) override {
        UpdaterDialog::ReportProgress(text, record, fraction);
        Log("progress");
    }
    void ReportFinished(const std::string& text) override {
        UpdaterDialog::ReportFinished(text);
        Log("finished");
    }
    void OnButtonClicked(int id) override {
        UpdaterDialog::OnButtonClicked(id);
        Log(("button " + std::to_string(id)).c_str());
    }
    int OnListClick(int id, int row, int column) override {
        const int result = UpdaterDialog::OnListClick(id, row, column);
        Log(("click " + std::to_string(row) + " " + std::to_string(column)).c_str());
        return result;
    }

private:
    void Log(const char* event) {
        if (!HasWindow()) return;
        std::string rows;
        for (int row = 0; row < list.GetItemCount(); ++row) {
            if (row) rows += ";";
            rows += list.GetItemText(row, 2) + "=" + list.GetItemText(row, 4);
            if (list.GetItemImage(row, 0) == IMAGE_CHECKED) rows += "+ticked";
        }
        std::string pane = GetControlText(IDC_STATIC_DESC);
        for (char& c : pane)
            if (c == '\n') c = '|';
        std::printf("event: %s\nmode: %d\nstatus: %s\nrows: %s\ninstall: %s\ndescription: %s\n", event, uiMode,
                    GetControlText(IDC_EDIT_STATUS).c_str(), rows.c_str(),
                    IsControlEnabled(IDC_BTN_INSTALL) ? "enabled" : "disabled", pane.c_str());
        // Reports before the window shows (start-up's busy) have nothing drawn to fit.
        if (std::getenv("MOX_TEST_FIT") && Fl::first_window())
            std::printf("fit: %s\nglyphs: %s\n", Misfits().c_str(), Boxes().c_str());
        std::fflush(stdout);
    }

    // The characters that would show as boxes: those of every translation of the player's language
    // and of the window's own texts that the face Xft opened for the buttons has no glyph for;
    // "ok" when it has them all. The catalog's names and descriptions are left out: the face is
    // the language's, and a name in another script may lack glyphs in it.
    std::string Boxes() {
        Fl_Window* win = Fl::first_window();
        if (!win) return "no dialog window";
        std::string texts = win->label() ? win->label() : "";
        if (const std::vector<PlayerTextEntry>* table = PlayerTextTable(PlayerLanguage()))
            for (const PlayerTextEntry& entry : *table) texts += entry.text;
        for (const ControlSpec& spec : UpdaterDialog::Layout().controls)
            if (spec.id != IDC_STATIC_DESC) texts += GetControlText(spec.id) + spec.text;
        for (int row = 0; row < list.GetItemCount(); ++row)
            for (int column = 3; column <= 4; ++column) texts += list.GetItemText(row, column);
        for (int i = 0; i < win->children(); ++i)
            if (auto* b = dynamic_cast<Fl_Button*>(win->child(i))) fl_font(b->labelfont(), b->labelsize());
        auto* face = static_cast<XftFont*>(fl_xftfont);
        if (!face) return "no Xft face";
        std::string missing;
        const auto* p = reinterpret_cast<const FcChar8*>(texts.data());
        for (int left = static_cast<int>(texts.size()); left > 0;) {
            FcChar32 c = 0;
            const int n = FcUtf8ToUcs4(p, &c, left);
            if (n <= 0) return "not UTF-8";
            if (c >= 0x20 && !FcCharSetHasChar(face->charset, c) && missing.size() < 80) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X ", static_cast<unsigned>(c));
                missing += code;
            }
            p += n;
            left -= n;
        }
        return missing.empty() ? "ok" : "missing " + missing;
    }

    // Whatever does not fit, in the window's own font, with the texts the controls hold now: a
    // button's text wider than the button, a label's running past the box it sits in or into
    // another control, controls that overlap, a status line wider than its box, a size or status
    // cell wider than its column (a name may be cut: it ends in "..." and the pane holds it
    // whole), columns running past the list. "ok" when everything fits.
    std::string Misfits() {
        Fl_Window* win = Fl::first_window();
        const DialogLayout layout = UpdaterDialog::Layout();
        if (!win || win->children() != static_cast<int>(layout.controls.size())) return "no dialog window";
        std::string found;
        auto add = [&](const std::string& what) { found += (found.empty() ? "" : "; ") + what; };
        auto holds = [](Fl_Widget* a, int x, int y, int r, int b) {
            return a->x() <= x && a->y() <= y && a->x() + a->w() >= r && a->y() + a->h() >= b;
        };
        Fl_Font font = FL_HELVETICA;
        int size = 11;
        for (int i = 0; i < win->children(); ++i)
            if (auto* b = dynamic_cast<Fl_Button*>(win->child(i))) font = b->labelfont(), size = b->labelsize();
        fl_font(font, size);
        for (int i = 0; i < win->children(); ++i) {
            Fl_Widget* w = win->child(i);
            const ControlSpec& spec = layout.controls[static_cast<size_t>(i)];
            const bool button = spec.kind == CONTROL_PUSHBUTTON || spec.kind == CONTROL_CHECKBOX;
            const std::string text = button && w->label() ? w->label() : spec.text;
            const int tw = static_cast<int>(fl_width(text.c_str()));
            if (spec.kind == CONTROL_PUSHBUTTON && tw + 4 > w->w())
                add(text + " needs " + std::to_string(tw + 4) + " of " + std::to_string(w->w()));
            if (spec.kind == CONTROL_CHECKBOX && tw + size + 6 > w->w()) add(text + " is cut");
            if (spec.kind == CONTROL_EDIT) {
                const std::string status = GetControlText(spec.id);
                if (static_cast<int>(fl_width(status.c_str())) + 6 > w->w()) add(status + " is cut");
            }
            if (w->x() < 0 || w->y() < 0 || w->x() + w->w() > win->w() || w->y() + w->h() > win->h())
                add(spec.text + " leaves the window");
            const bool label = spec.kind == CONTROL_STATIC && !(spec.style & STYLE_VSCROLL);
            for (int j = 0; j < win->children(); ++j) {
                Fl_Widget* o = win->child(j);
                if (j == i) continue;
                const int r = w->x() + std::max(w->w(), label ? tw : 0), b = w->y() + w->h();
                const bool meet = w->x() < o->x() + o->w() && o->x() < r && w->y() < o->y() + o->h() && o->y() < b;
                const bool inside =
                        holds(o, w->x(), w->y(), r, b) || holds(w, o->x(), o->y(), o->x() + o->w(), o->y() + o->h());
                if (meet && !inside && (j > i || label))
                    add(spec.text + " meets " + layout.controls[static_cast<size_t>(j)].text);
            }
        }
        for (int row = 0; row < list.GetItemCount(); ++row)
            for (int column = 3; column <= 4; ++column) {
                const std::string text = list.GetItemText(row, column);
                if (static_cast<int>(fl_width(text.c_str())) + 6 > list.GetColumnWidth(column)) add(text + " is cut");
            }
        int columns = 0;
        for (int column = 0; column < 5; ++column) columns += list.GetColumnWidth(column);
        if (columns > list.ClientWidth())
            add("the columns take " + std::to_string(columns) + " of " + std::to_string(list.ClientWidth()));
        return found.empty() ? "ok" : found;
    }
};

// With MOX_TEST_GAME_WINDOW=X,Y,W,H the host first shows a window of its own, "Host game",
// names itself in _NET_WM_PID and gives it the input focus, as a game's window would be.
Display* ShowGameWindow() {
    const char* spec = std::getenv("MOX_TEST_GAME_WINDOW");
    int x = 0, y = 0, w = 0, h = 0;
    if (!spec || std::sscanf(spec, "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    Window game = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, 0, 0x303840);
    XStoreName(display, game, "Host game");
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, game, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, game);
    XSync(display, False);
    XSetInputFocus(display, game, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("game window: %lu\n", static_cast<unsigned long>(game));
    std::fflush(stdout);
    return display;
}

int WritePackage(int argc, char** argv) {
    UpdateEngine engine(nullptr);
    TUDRecord record(STATUS_AVAILABLE);
    record.id = std::atoi(argv[3]);
    record.name = argv[4];
    record.description = std::string("About ") + argv[4];
    record.payloadPath = argv[5];
    record.installType = std::string(argv[1]) == "package-run" ? INSTALL_RUN : INSTALL_MOVE;
    record.sizeText = "1 KB";
    for (int i = 6; i < argc; ++i) record.requires.push_back(std::atoi(argv[i]));
    if (!ComputeFileCrc(MoxStr(record.payloadPath), record.crc)) {
        std::fprintf(stderr, "cannot read %s\n", argv[5]);
        return 1;
    }
    WritePackage(record, argv[2]);
    return 0;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && (std::string(argv[1]) == "package" || std::string(argv[1]) == "package-run"))
        return WritePackage(argc, argv);
    if (argc != 8 || std::string(argv[1]) != "run") {
        std::fprintf(stderr,
                     "usage: DialogHost run PROGRAM CATALOG_URL DOWNLOAD_DIR REGISTRY_KEY INSTALL_DIR REGISTRY_ROOT\n");
        return 2;
    }
    SetRegistryStoreRoot(argv[7]);
    Display* game = ShowGameWindow();
    UDINFO_DLLSAFE info{argv[2], argv[3], argv[4], argv[5], argv[6]};
    // As the library's entry point does: the player's language before the dialog exists, and
    // toolkit failures end the call quietly.
    ChoosePlayerLanguage(argv[5]);
    try {
        LoggingDialog dialog;
        dialog.Run(info);
    } catch (const ToolkitException& e) {
        std::printf("toolkit failure: %s\n", e.what());
    }
    std::printf("dialog returned\n");
    std::fflush(stdout);
    std::printf("host goes on\n");
    if (game) XCloseDisplay(game);
    return 0;
}
