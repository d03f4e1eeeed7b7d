// fltklist_bench: the real FLTK dialog with N updates on offer, under Xvfb for bench/fltk-list.sh.
//   fltklist_bench N FOLDER   prints the milliseconds from start-up until the filled list is drawn,
//                             and of one tick on its last row (drawn too)
#include "bench/ListBench.h"

#include "platform/RegistryStore.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace {

// Everything damaged is drawn and the X server has done it.
void DrawNow() {
    Fl::flush();
    XSync(fl_display, False);
}

class BenchDialog : public UpdaterDialog {
public:
    explicit BenchDialog(ListBenchFigures& figures) : figures(figures) {}

    // The catalog's report: the list is filled. The report can come before the window is shown;
    // the measure is then taken once it is.
    void ReportFinished(const std::string& text) override {
        UpdaterDialog::ReportFinished(text);
        if (figures.load >= 0 || list.GetItemCount() < figures.count) return;
        Fl::add_timeout(0.0, Measure, this);
    }

private:
    static void Measure(void* self) {
        auto* d = static_cast<BenchDialog*>(self);
        Fl_Window* window = Fl::first_window();
        if (!window || !window->shown()) {
            Fl::repeat_timeout(0.001, Measure, self);
            return;
        }
        window->wait_for_expose();
        DrawNow();
        d->figures.load = ListBenchMillis(d->figures.start);
        const ListBenchClock::time_point tickStart = ListBenchClock::now();
        d->OnListClick(IDC_LIST_UPDATES, d->list.GetItemCount() - 1, 0);
        DrawNow();
        d->figures.tick = ListBenchMillis(tickStart);
        d->figures.ticked = d->engine.selection.GetSize();
        d->EndDialog(DIALOG_OK);
    }

    ListBenchFigures& figures;
};

void StoreInFolder(const std::string& folder) { SetRegistryStoreRoot(folder + "/registry"); }

}   // namespace

int main(int argc, char** argv) { return RunListBench<BenchDialog>("fltklist_bench", argc, argv, StoreInFolder); }
