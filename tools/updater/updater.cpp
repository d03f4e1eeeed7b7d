// updater: lists and installs updates from the command line through the update engine.
#include "engine/UpdateEngine.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/RegistryStore.h"
#include "tools/updater/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
    "usage: updater [settings] list\n"
    "       updater [settings] install ID...\n"
    "settings:\n"
    "  --program NAME       the host program's name\n"
    "  --catalog URL        address of the update catalog\n"
    "  --download DIR       folder for the catalog copy and the packages\n"
    "  --registry-key KEY   key below HKEY_LOCAL_MACHINE that holds the installed updates\n"
    "  --install DIR        the host's installation folder\n"
    "  --store-root DIR     where the installed-updates store keeps its files (Linux)\n"
    "  --public-key FILE    the publisher's minisign public key (default: publisher.pub in the\n"
    "                       --install folder, when it is there); with a key, the catalog must\n"
    "                       be signed and every package match its entry's sha256:\n"
    "  --yes | --no         the answer to the question whether to quit and self-install\n"
    "  --stall-seconds N    a download moving less than 1 KiB in N seconds fails (30)\n"
    "list prints one line per update (id, name, size, status, separated by tabs) and its\n"
    "status lines on standard error; install prints its status lines on standard output.\n"
    "Exit code: 0 when every update asked for is installed, 1 otherwise, 2 for a usage error.\n";

enum Answer { ANSWER_ASK, ANSWER_YES, ANSWER_NO };

// Status lines as they come; on a terminal, progress redraws one line with a bar.
class ConsoleView : public IUpdaterView {
public:
    explicit ConsoleView(std::FILE* stream) : stream(stream), terminal(OutputIsTerminal(stream == stderr)) {}

    void ReportFailed(const std::string& text) override {
        failed = true;
        Line(text);
    }
    void ReportBusy(const std::string& text, TUDRecord*, bool) override {
        lastStep = -1;
        Line(text);
    }
    void ReportProgress(const std::string& text, TUDRecord*, float fraction) override {
        if (terminal) {
            int filled = static_cast<int>(fraction * 30.0f + 0.5f);
            if (filled < 0) filled = 0;
            if (filled > 30) filled = 30;
            char percent[8];
            std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0f + 0.5f));
            std::string bar = text + " [" + std::string(filled, '#') + std::string(30 - filled, ' ') + "] " + percent;
            // Padded over the previous bar rather than cleared: not every console knows escapes.
            size_t width = bar.size();
            if (bar.size() < barWidth) bar += std::string(barWidth - bar.size(), ' ');
            barWidth = width;
            std::fprintf(stream, "\r%s", bar.c_str());
            std::fflush(stream);
            barShown = true;
            return;
        }
        // Without a terminal, one line per tenth of the transfer.
        int step = static_cast<int>(fraction * 10.0f);
        if (step == lastStep) return;
        lastStep = step;
        Line(text);
    }
    void ReportFinished(const std::string& text) override { Line(text); }

    void EndBar() {
        if (barShown) std::fputc('\n', stream);
        barShown = false;
        barWidth = 0;
    }

    bool failed = false;

private:
    void Line(const std::string& text) {
        EndBar();
        std::fprintf(stream, "%s\n", text.c_str());
        std::fflush(stream);
    }

    std::FILE* stream;
    bool terminal;
    bool barShown = false;
    size_t barWidth = 0;
    int lastStep = -1;
};

// Questions are answered from the command line or the terminal; every other box goes to stderr.
class ConsoleBoxes : public IMessageBoxHandler {
public:
    ConsoleBoxes(ConsoleView& view, Answer answer) : view(view), answer(answer) {}

    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption,
                                  MessageBoxButtons buttons, MessageBoxIcon) override {
        view.EndBar();
        std::fflush(stdout);
        std::fflush(stderr);
        std::string heading = caption.empty() ? std::string() : caption + ": ";
        if (buttons != MB_BUTTONS_YESNO) {
            std::fprintf(stderr, "%s%s\n", heading.c_str(), text.c_str());
            return MB_ANSWER_OK;
        }
        if (answer != ANSWER_ASK) {
            std::fprintf(stderr, "%s%s %s\n", heading.c_str(), text.c_str(), answer == ANSWER_YES ? "yes" : "no");
            return answer == ANSWER_YES ? MB_ANSWER_YES : MB_ANSWER_NO;
        }
        if (!InputIsTerminal()) {
            std::fprintf(stderr, "%s%s no (no terminal to ask)\n", heading.c_str(), text.c_str());
            return MB_ANSWER_NO;
        }
        std::fprintf(stderr, "%s%s [y/N] ", heading.c_str(), text.c_str());
        std::fflush(stderr);
        std::string reply;
        if (!std::getline(std::cin, reply)) return MB_ANSWER_NO;
        return (!reply.empty() && (reply[0] == 'y' || reply[0] == 'Y')) ? MB_ANSWER_YES : MB_ANSWER_NO;
    }

private:
    ConsoleView& view;
    Answer answer;
};

// Remembers how downloads ended; the engine's own handling follows unchanged.
class ConsoleEngine : public UpdateEngine {
public:
    explicit ConsoleEngine(IUpdaterView* view) : UpdateEngine(view) {}
    void OnFinished(DownloadResult result) override {
        if (state == ENGINE_FETCHING_CATALOG) catalogFetched = result.code == DOWNLOAD_OK;
        if (state == ENGINE_FETCHING_UPDATE && result.code != DOWNLOAD_OK) packageFailed = true;
        UpdateEngine::OnFinished(result);
    }
    bool catalogFetched = false;
    bool packageFailed = false;
};

const char* StatusText(int status) {
    switch (status) {
    case STATUS_INSTALLED: return "Installed!";
    case STATUS_DOWNLOADED:
    case STATUS_AVAILABLE: return "Not Installed";
    default: return "-Invalid-";
    }
}

// Serves the engine's download until it is idle again; false when nothing can end the wait.
bool WaitWhileBusy(UpdateEngine& engine) {
    while (engine.state != ENGINE_IDLE) {
        if (!engine.downloader.IsRunning()) return false;
        PumpMessages(200);
    }
    return true;
}

bool ParseId(const char* text, int& id) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < -2147483647L - 1 || value > 2147483647L) return false;
    id = static_cast<int>(value);
    return true;
}

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "updater: %s\n", problem);
    std::fputs(USAGE, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string settings[5];   // program, catalog, download, registry key, install
    const char* names[5] = {"--program", "--catalog", "--download", "--registry-key", "--install"};
    std::string storeRoot;
    bool storeRootGiven = false;
    int stallSeconds = 0;
    std::string publicKey;
    bool publicKeyGiven = false;
    Answer answer = ANSWER_ASK;

    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--yes" || option == "--no") {
            if (answer != ANSWER_ASK) return Usage("give --yes or --no once");
            answer = option == "--yes" ? ANSWER_YES : ANSWER_NO;
            continue;
        }
        if (option == "--stall-seconds") {
            if (i + 1 >= argc || !ParseId(argv[i + 1], stallSeconds) || stallSeconds <= 0)
                return Usage("--stall-seconds needs a number of seconds");
            ++i;
            continue;
        }
        if (option == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        int which = -1;
        for (int n = 0; n < 5; ++n)
            if (option == names[n]) which = n;
        if (which < 0 && option != "--store-root" && option != "--public-key")
            return Usage(("unknown option " + option).c_str());
        if (i + 1 >= argc) return Usage((option + " needs a value").c_str());
        if (option == "--public-key") {
            publicKey = argv[++i];
            publicKeyGiven = true;
        } else if (which < 0) {
            storeRoot = argv[++i];
            storeRootGiven = true;
        } else {
            settings[which] = argv[++i];
        }
    }
    if (i >= argc) return Usage("no command given");
    std::string command = argv[i++];
    std::vector<int> ids;
    if (command == "list") {
        if (i < argc) return Usage("list takes no arguments");
    } else if (command == "install") {
        if (i >= argc) return Usage("install needs at least one update id");
        for (; i < argc; ++i) {
            int id;
            if (!ParseId(argv[i], id)) return Usage((std::string("not an update id: ") + argv[i]).c_str());
            ids.push_back(id);
        }
    } else {
        return Usage(("unknown command " + command).c_str());
    }

    if (storeRootGiven) SetRegistryStoreRoot(storeRoot);

    // The list itself goes to standard output, so that scripts can read it; its status lines do not.
    ConsoleView view(command == "list" ? stderr : stdout);
    ConsoleBoxes boxes(view, answer);
    SetMessageBoxHandler(&boxes);
    int exitCode = 0;
    {
        ConsoleEngine engine(&view);
        UDINFO_DLLSAFE info = {settings[0].c_str(), settings[1].c_str(), settings[2].c_str(),
                               settings[3].c_str(), settings[4].c_str()};
        engine.Configure(info);
        if (stallSeconds > 0) engine.downloader.SetStallWindow(stallSeconds);
        if (publicKeyGiven) {
            // A key asked for but missing must not quietly mean "no signature needed".
            std::FILE* key = std::fopen(publicKey.c_str(), "rb");
            if (!key) {
                std::fprintf(stderr, "updater: cannot read the public key %s\n", publicKey.c_str());
                SetMessageBoxHandler(nullptr);
                return 1;
            }
            std::fclose(key);
            engine.publicKeyPath = publicKey;
        }

        engine.Refresh();
        // A refused catalog download reports nothing: list what is installed and downloaded.
        if (engine.state == ENGINE_IDLE) engine.Rebuild(std::string());
        if (!WaitWhileBusy(engine)) engine.catalogFetched = false;
        if (!engine.catalogFetched) {
            std::fprintf(stderr, "updater: the update catalog could not be fetched\n");
            exitCode = 1;
        } else if (engine.catalogRefused) {
            std::fprintf(stderr, "updater: the update catalog failed its check and is not used\n");
            exitCode = 1;
        }

        if (command == "list") {
            for (int r = 0; r < engine.records.GetSize(); ++r) {
                const TUDRecord* record = engine.records[r];
                std::printf("%d\t%s\t%s\t%s\n", record->id, record->name.c_str(), record->sizeText.c_str(),
                            StatusText(record->status));
            }
        } else {
            for (int id : ids) {
                TUDRecord* record = engine.FindRecord(id);
                if (!record) {
                    std::fprintf(stderr, "updater: no update %d is listed\n", id);
                    exitCode = 1;
                } else if (record->status == STATUS_INSTALLED) {
                    std::fprintf(stderr, "updater: update %d is installed already\n", id);
                } else if (!engine.IsSelected(record) && !engine.Select(record, true)) {
                    std::fprintf(stderr, "updater: update %d cannot be selected (%s)\n", id,
                                 record->status == STATUS_FAILED ? record->description.c_str()
                                                                 : "an update it requires is missing or unusable");
                    exitCode = 1;
                }
            }
            // Each round installs what lies downloaded and serves the next download; the batch
            // ends when the selection is done, an install or a download failed, or nothing moved.
            while (engine.selection.GetSize() > 0 && !view.failed && !engine.packageFailed) {
                TUDRecord* first = engine.selection[0];
                int before = engine.selection.GetSize();
                engine.InstallSelected();
                if (!WaitWhileBusy(engine)) break;
                if (engine.selection.GetSize() == before && engine.selection[0] == first &&
                    first->status == STATUS_AVAILABLE)
                    break;   // the download could not start; the engine or a message box said why
            }
            view.EndBar();
            // An update asked for that cannot be found again was not installed either.
            for (int id : ids) {
                const TUDRecord* record = engine.FindRecord(id);
                if (!record || record->status != STATUS_INSTALLED) exitCode = 1;
            }
        }
        view.EndBar();
    }
    SetMessageBoxHandler(nullptr);
    return exitCode;
}
