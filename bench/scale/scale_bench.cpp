// scale_bench: writes a store of N installed updates, or times the headless dialog on N rows.
//   scale_bench store ROOT KEY N TEXTFILE   the store value, and the same text in TEXTFILE
//   scale_bench dialog N FOLDER            prints the microseconds of the list's load and of one tick
#include "MoxDepot/RegistryKey.h"
#include "platform/RegistryStore.h"
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit_headless.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long long Micros(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

int Store(const std::string& root, const std::string& key, int count, const std::string& textFile) {
    std::string text;
    for (int id = 1; id <= count; ++id)
        text += " (" + std::to_string(id + 1000000) + " \"Update " + std::to_string(id) + "\")";
    SetRegistryStoreRoot(root);
    RegistryKey(key, RegistryRoot::LocalMachine).SetString("InstalledUpdates", text);
    std::ofstream(textFile, std::ios::binary) << text;
    return 0;
}

int Dialog(int count, const std::string& folder) {
    std::string catalog;
    for (int id = 1; id <= count; ++id)
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Update " + std::to_string(id) +
                   "\"\nurl: http://127.0.0.1:1/u" + std::to_string(id) + ".upd\nsize: \"1 KB\"\n}\n";
    std::ofstream(folder + "/updates.txt", std::ios::binary) << catalog;
    SetRegistryStoreRoot(folder + "/registry");
    std::string catalogUrl = "file://" + folder + "/updates.txt";
    std::string downloads = folder + "/downloads/";
    std::string install = folder + "/game/";
    UDINFO_DLLSAFE info{"Bench", catalogUrl.c_str(), downloads.c_str(), "Software/MoxBench/Dialog", install.c_str()};
    UpdaterDialog dialog;
    long long load = -1, tick = -1;
    int ticked = 0;
    SetHeadlessScript([&](ToolkitDialog&) {
        auto start = std::chrono::steady_clock::now();
        if (!HeadlessPumpUntil(
                    dialog, [&] { return dialog.uiMode == MODE_IDLE && dialog.engine.records.GetSize() > 0; }, 600000))
            return;
        load = Micros(start);
        // One tick on the last row: the dialog then brings every row's tick up to date.
        start = std::chrono::steady_clock::now();
        HeadlessListClick(dialog, IDC_LIST_UPDATES, dialog.ListItemCount(IDC_LIST_UPDATES) - 1, 0);
        tick = Micros(start);
        ticked = dialog.engine.selection.GetSize();
    });
    dialog.Run(info);
    SetHeadlessScript(nullptr);
    if (load < 0 || ticked != 1) {
        std::fprintf(stderr, "scale_bench: the dialog did not list and tick %d rows (%d)\n", count, ticked);
        return 1;
    }
    std::printf("%lld %lld\n", load, tick);
    return 0;
}

}   // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "store" && argc == 6) return Store(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    if (mode == "dialog" && argc == 4) return Dialog(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: scale_bench store ROOT KEY N TEXTFILE | scale_bench dialog N FOLDER\n");
    return 2;
}
