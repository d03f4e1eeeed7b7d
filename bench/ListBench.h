// The list benchmarks' shared part (winlist, fltklist): a catalog of N updates, the dialog run on
// it, and the figures printed as "LOAD TICK" in milliseconds.
#pragma once

#include "ui/UpdaterDialog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using ListBenchClock = std::chrono::steady_clock;

inline double ListBenchMillis(ListBenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(ListBenchClock::now() - start).count();
}

// The timings a benchmark's dialog takes once its list is filled and drawn.
struct ListBenchFigures {
    int count = 0;
    ListBenchClock::time_point start;
    double load = -1, tick = -1;
    int ticked = 0;
};

// `program` N FOLDER: writes FOLDER/updates.txt with N updates, runs Dialog(figures) on it from
// the moment it is written (`prepare(FOLDER)` first), and prints load and tick.
template <typename Dialog>
int RunListBench(const char* program, int argc, char** argv, void (*prepare)(const std::string&) = nullptr) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N FOLDER\n", program);
        return 2;
    }
    ListBenchFigures figures;
    figures.count = std::atoi(argv[1]);
    const std::string folder = argv[2];
    std::string catalog;
    for (int id = 1; id <= figures.count; ++id)
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Update number " + std::to_string(id) +
                   "\"\nurl: http://127.0.0.1:1/u" + std::to_string(id) + ".upd\nsize: \"1.25 MB\"\n}\n";
    std::ofstream(folder + "/updates.txt", std::ios::binary) << catalog;
    if (prepare) prepare(folder);
    const std::string catalogUrl = "file://" + folder + "/updates.txt";
    const std::string downloads = folder + "/downloads/";
    const std::string install = folder + "/game/";
    UDINFO_DLLSAFE info{"Bench", catalogUrl.c_str(), downloads.c_str(), "Software/MoxBench/List", install.c_str()};
    figures.start = ListBenchClock::now();
    Dialog dialog(figures);
    dialog.Run(info);
    if (figures.load < 0 || figures.ticked != 1) {
        std::fprintf(stderr, "%s: the dialog did not list and tick %d rows (%d)\n", program, figures.count,
                     figures.ticked);
        return 1;
    }
    std::printf("%.1f %.1f\n", figures.load, figures.tick);
    return 0;
}
