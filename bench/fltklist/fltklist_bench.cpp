// fltklist_bench: the real FLTK dialog with N updates on offer, under Xvfb for bench/fltk-list.sh.
//   fltklist_bench N FOLDER   prints the milliseconds from start-up until the filled list is drawn,
//                             and of one tick on its last row (drawn too)
#include "ui/UpdaterDialog.h"

#include "platform/RegistryStore.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Everything damaged is drawn and the X server has done it.
void DrawNow() {
    Fl::flush();
    XSync(fl_display, False);
}

class BenchDialog : public UpdaterDialog {
public:
    BenchDialog(int count, Clock::time_point start) : count(count), start(start) {}

    // The catalog's report: the list is filled. The report can come before the window is shown;
    // the measure is then taken once it is.
    void ReportFinished(const std::string& text) override {
        UpdaterDialog::ReportFinished(text);
        if (load >= 0 || list.GetItemCount() < count) return;
        Fl::add_timeout(0.0, Measure, this);
    }

    static void Measure(void* self) {
        auto* d = static_cast<BenchDialog*>(self);
        Fl_Window* window = Fl::first_window();
        if (!window || !window->shown()) {
            Fl::repeat_timeout(0.001, Measure, self);
            return;
        }
        window->wait_for_expose();
        DrawNow();
        d->load = Millis(d->start);
        const Clock::time_point tickStart = Clock::now();
        d->OnListClick(IDC_LIST_UPDATES, d->list.GetItemCount() - 1, 0);
        DrawNow();
        d->tick = Millis(tickStart);
        d->ticked = d->engine.selection.GetSize();
        d->EndDialog(DIALOG_OK);
    }

    int count;
    Clock::time_point start;
    double load = -1, tick = -1;
    int ticked = 0;
};

}   // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fltklist_bench N FOLDER\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const std::string folder = argv[2];
    std::string catalog;
    for (int id = 1; id <= count; ++id)
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Update number " + std::to_string(id) +
                   "\"\nurl: http://127.0.0.1:1/u" + std::to_string(id) + ".upd\nsize: \"1.25 MB\"\n}\n";
    std::ofstream(folder + "/updates.txt", std::ios::binary) << catalog;
    SetRegistryStoreRoot(folder + "/registry");
    const std::string catalogUrl = "file://" + folder + "/updates.txt";
    const std::string downloads = folder + "/downloads/";
    const std::string install = folder + "/game/";
    UDINFO_DLLSAFE info{"Bench", catalogUrl.c_str(), downloads.c_str(), "Software/MoxBench/List", install.c_str()};
    BenchDialog dialog(count, Clock::now());
    dialog.Run(info);
    if (dialog.load < 0 || dialog.ticked != 1) {
        std::fprintf(stderr, "fltklist_bench: the dialog did not list and tick %d rows (%d)\n", count, dialog.ticked);
        return 1;
    }
    std::printf("%.1f %.1f\n", dialog.load, dialog.tick);
    return 0;
}
