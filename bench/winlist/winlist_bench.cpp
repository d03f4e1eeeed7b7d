// winlist_bench: the real Win32 dialog with N updates on offer, under Wine for bench/wine-list.sh.
//   winlist_bench N FOLDER   prints the milliseconds from start-up until the filled list is drawn,
//                            and of one tick on its last row (drawn too)
#include "bench/ListBench.h"

#include <windows.h>

namespace {

class BenchDialog : public UpdaterDialog {
public:
    explicit BenchDialog(ListBenchFigures& figures) : figures(figures) {}

    // The catalog's report: the list is filled; it is drawn here, then one row is ticked.
    void ReportFinished(const std::string& text) override {
        UpdaterDialog::ReportFinished(text);
        if (figures.load >= 0 || list.GetItemCount() < figures.count) return;
        HWND listWindow = GetDlgItem(FindWindowA(nullptr, "Bench Updater"), IDC_LIST_UPDATES);
        UpdateWindow(listWindow);
        figures.load = ListBenchMillis(figures.start);
        const ListBenchClock::time_point tickStart = ListBenchClock::now();
        OnListClick(IDC_LIST_UPDATES, list.GetItemCount() - 1, 0);
        UpdateWindow(listWindow);
        figures.tick = ListBenchMillis(tickStart);
        figures.ticked = engine.selection.GetSize();
        EndDialog(DIALOG_OK);
    }

private:
    ListBenchFigures& figures;
};

}   // namespace

int main(int argc, char** argv) { return RunListBench<BenchDialog>("winlist_bench", argc, argv); }
