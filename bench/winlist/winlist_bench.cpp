// winlist_bench: the real Win32 dialog with N updates on offer, under Wine for bench/wine-list.sh.
//   winlist_bench N FOLDER   prints the milliseconds from start-up until the filled list is drawn,
//                            and of one tick on its last row (drawn too)
#include "ui/UpdaterDialog.h"

#include <windows.h>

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

class BenchDialog : public UpdaterDialog {
public:
    BenchDialog(int count, Clock::time_point start) : count(count), start(start) {}

    // The catalog's report: the list is filled; it is drawn here, then one row is ticked.
    void ReportFinished(const std::string& text) override {
        UpdaterDialog::ReportFinished(text);
        if (load >= 0 || list.GetItemCount() < count) return;
        HWND listWindow = GetDlgItem(FindWindowA(nullptr, "Bench Updater"), IDC_LIST_UPDATES);
        UpdateWindow(listWindow);
        load = Millis(start);
        const Clock::time_point tickStart = Clock::now();
        OnListClick(IDC_LIST_UPDATES, list.GetItemCount() - 1, 0);
        UpdateWindow(listWindow);
        tick = Millis(tickStart);
        ticked = engine.selection.GetSize();
        EndDialog(DIALOG_OK);
    }

    int count;
    Clock::time_point start;
    double load = -1, tick = -1;
    int ticked = 0;
};

}   // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: winlist_bench N FOLDER\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const std::string folder = argv[2];
    std::string catalog;
    for (int id = 1; id <= count; ++id)
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Update number " + std::to_string(id) +
                   "\"\nurl: http://127.0.0.1:1/u" + std::to_string(id) + ".upd\nsize: \"1.25 MB\"\n}\n";
    std::ofstream(folder + "/updates.txt", std::ios::binary) << catalog;
    const std::string catalogUrl = "file://" + folder + "/updates.txt";
    const std::string downloads = folder + "/downloads/";
    const std::string install = folder + "/game/";
    UDINFO_DLLSAFE info{"Bench", catalogUrl.c_str(), downloads.c_str(), "Software/MoxBench/List", install.c_str()};
    BenchDialog dialog(count, Clock::now());
    dialog.Run(info);
    if (dialog.load < 0 || dialog.ticked != 1) {
        std::fprintf(stderr, "winlist_bench: the dialog did not list and tick %d rows (%d)\n", count, dialog.ticked);
        return 1;
    }
    std::printf("%.1f %.1f\n", dialog.load, dialog.tick);
    return 0;
}
