// updater: lists and installs updates from the command line through the update engine.
#include "engine/PlayerLanguage.h"
#include "engine/Rollout.h"
#include "engine/UpdateEngine.h"
#include "platform/EventLog.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/PlainText.h"
#include "platform/PlayerTexts.h"
#include "platform/RegistryStore.h"
#include "tools/updater/Terminal.h"

#include <nlohmann/json.hpp>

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
        "  --catalog URL        address of the update catalog (without one nothing is fetched:\n"
        "                       the updates installed and downloaded are listed)\n"
        "  --download DIR       folder for the catalog copy and the packages\n"
        "  --registry-key KEY   key below HKEY_LOCAL_MACHINE that holds the installed updates (below\n"
        "                       HKEY_CURRENT_USER when it begins with HKCU\\)\n"
        "  --install DIR        the host's installation folder\n"
        "  --store-root DIR     where the installed-updates store keeps its files (Linux)\n"
        "  --public-key FILE    the publisher's minisign public key (default: publisher.pub in the\n"
        "                       --install folder, when it is there); with a key, the catalog must\n"
        "                       be signed and every package match its entry's sha256:\n"
        "  --yes | --no         the answer to the question whether to quit and self-install\n"
        "  --stall-seconds N    a download moving less than 1 KiB in N seconds fails (30)\n"
        "  --channel NAME       the release channel for this run (else the key's \"Channel\" value)\n"
        "  --json               one JSON document on standard output (also after the command)\n"
        "  --log FILE           appends one timed line per event to FILE (else MOXUPDATER_LOG)\n"
        "  --help | --version\n"
        "list prints one line per update (id, name, size, status, separated by tabs) and its\n"
        "status lines on standard error; install prints its status lines on standard output.\n"
        "With --json everything but the document goes to standard error (also what an\n"
        "install prints); the document's \"reason\" is the cause of a refusal (which check\n"
        "failed, on what), else the catalog check's status line.\n"
        "On a terminal, standard error shows a progress bar.\n"
        "Exit code: 0 when every update asked for is installed, 1 otherwise, 2 for a usage error.\n";

enum Answer { ANSWER_ASK, ANSWER_YES, ANSWER_NO };

// Status lines as they come; on a terminal, progress redraws one line with a bar. Every text
// names an update, so its control characters are escaped: no name ends a line or reaches the
// terminal as a command.
class ConsoleView : public IUpdaterView {
public:
    explicit ConsoleView(std::FILE* stream) : stream(stream), terminal(OutputIsTerminal(true)) {}

    void ReportFailed(const std::string& text) override {
        failed = true;
        lastProblem = text;
        lastStatus = text;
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
            std::string bar = EscapeControls(PlayerText(text)) + " [" + std::string(filled, '#') +
                              std::string(30 - filled, ' ') + "] " + percent;
            // Padded over the previous bar rather than cleared: not every console knows escapes.
            size_t width = bar.size();
            if (bar.size() < barWidth) bar += std::string(barWidth - bar.size(), ' ');
            barWidth = width;
            std::fprintf(stderr, "\r%s", bar.c_str());
            std::fflush(stderr);
            barShown = true;
            return;
        }
        // Without a terminal, one line per tenth of the transfer.
        int step = static_cast<int>(fraction * 10.0f);
        if (step == lastStep) return;
        lastStep = step;
        Line(text);
    }
    void ReportFinished(const std::string& text) override {
        lastStatus = text;
        Line(text);
    }

    void EndBar() {
        if (barShown) std::fputc('\n', stderr);
        barShown = false;
        barWidth = 0;
    }

    bool failed = false;
    std::string lastProblem;   // the last failure or message box, for the JSON outcome
    std::string lastStatus;   // the status line the dialog would show last

private:
    void Line(const std::string& text) {
        EndBar();
        std::fprintf(stream, "%s\n", EscapeControls(PlayerText(text)).c_str());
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

    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                  MessageBoxIcon) override {
        view.EndBar();
        std::fflush(stdout);
        std::fflush(stderr);
        std::string heading = caption.empty() ? std::string() : EscapeControls(caption) + ": ";
        const std::string plain = EscapeControls(text);
        if (buttons != MB_BUTTONS_YESNO) {
            view.lastProblem = text;
            std::fprintf(stderr, "%s%s\n", heading.c_str(), plain.c_str());
            return MB_ANSWER_OK;
        }
        if (answer != ANSWER_ASK) {
            std::fprintf(stderr, "%s%s %s\n", heading.c_str(), plain.c_str(), answer == ANSWER_YES ? "yes" : "no");
            return answer == ANSWER_YES ? MB_ANSWER_YES : MB_ANSWER_NO;
        }
        if (!InputIsTerminal()) {
            std::fprintf(stderr, "%s%s no (no terminal to ask)\n", heading.c_str(), plain.c_str());
            return MB_ANSWER_NO;
        }
        std::fprintf(stderr, "%s%s [y/N] ", heading.c_str(), plain.c_str());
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
        if (state == ENGINE_FETCHING_UPDATE && result.code != DOWNLOAD_OK) {
            packageFailed = true;
            downloadMessage = result.message;
        }
        UpdateEngine::OnFinished(result);
    }
    bool catalogFetched = false;
    bool packageFailed = false;
    std::string downloadMessage;   // how the failed package download ended
};

const char* StatusText(int status) {
    switch (status) {
    case STATUS_INSTALLED: return "Installed!";
    case STATUS_DOWNLOADED:
    case STATUS_AVAILABLE: return "Not Installed";
    default: return "-Invalid-";
    }
}

// One row per update (id, name, size, status, separated by tabs), whatever its name holds (JSON
// escapes on its own). A list of 100,000 is written in large pieces, each status's text looked up once.
void PrintList(const UpdateEngine& engine) {
    const TUDRecordArray& records = engine.records;
    const std::string installed = PlayerText(StatusText(STATUS_INSTALLED));
    const std::string notInstalled = PlayerText(StatusText(STATUS_AVAILABLE));
    const std::string invalid = PlayerText(StatusText(STATUS_FAILED));
    const size_t kPiece = 64 * 1024;
    std::string rows;
    rows.reserve(kPiece + 4096);
    for (int r = 0; r < records.GetSize(); ++r) {
        const TUDRecord* record = records[r];
        char id[16];
        rows.append(id, static_cast<size_t>(std::snprintf(id, sizeof id, "%d\t", record->id)));
        rows += EscapeControls(record->name);
        rows += '\t';
        rows += EscapeControls(engine.SizeText(*record));
        rows += '\t';
        const char* status = StatusText(record->status);
        rows += status == StatusText(STATUS_INSTALLED)   ? installed
                : status == StatusText(STATUS_AVAILABLE) ? notInstalled
                                                         : invalid;
        rows += '\n';
        if (rows.size() >= kPiece) {
            std::fwrite(rows.data(), 1, rows.size(), stdout);
            rows.clear();
        }
    }
    std::fwrite(rows.data(), 1, rows.size(), stdout);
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

const char* StatusName(int status) {
    switch (status) {
    case STATUS_INSTALLED: return "installed";
    case STATUS_DOWNLOADED: return "downloaded";
    case STATUS_AVAILABLE: return "available";
    default: return "failed";
    }
}

nlohmann::ordered_json RecordJson(const UpdateEngine& engine, const TUDRecord& record) {
    nlohmann::ordered_json item;
    item["id"] = record.id;
    item["name"] = record.name;
    item["size"] = engine.SizeText(record);
    item["status"] = StatusName(record.status);
    item["statusText"] = StatusText(record.status);
    item["requires"] = record.requires;
    item["description"] = record.description;
    return item;
}

// Texts are single-byte in the system's code page; what is not UTF-8 is replaced, never refused.
void PrintJson(const nlohmann::ordered_json& document) {
    std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "updater: %s\n", problem);
    std::fputs(USAGE, stderr);
    return 2;
}

}   // namespace

int main(int argc, char** argv) {
    std::string settings[5];   // program, catalog, download, registry key, install
    const char* names[5] = {"--program", "--catalog", "--download", "--registry-key", "--install"};
    std::string storeRoot;
    bool storeRootGiven = false;
    int stallSeconds = 0;
    std::string publicKey;
    bool publicKeyGiven = false;
    std::string channel;
    bool channelGiven = false;
    Answer answer = ANSWER_ASK;
    bool json = false;
    std::string logPath;

    // --help, --version and --json count wherever they stand, also after the command.
    std::vector<char*> rest;
    for (int a = 0; a < argc; ++a) {
        std::string arg = argv[a];
        if (a > 0 && (arg == "--help" || arg == "-h")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a > 0 && arg == "--version") {
            std::printf("updater %s\n", MOX_VERSION);
            return 0;
        }
        if (a > 0 && arg == "--json")
            json = true;
        else
            rest.push_back(argv[a]);
    }
    argc = static_cast<int>(rest.size());
    argv = rest.data();

    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--log") {
            if (i + 1 >= argc) return Usage("--log needs a file");
            logPath = argv[++i];
            continue;
        }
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
        int which = -1;
        for (int n = 0; n < 5; ++n)
            if (option == names[n]) which = n;
        if (which < 0 && option != "--store-root" && option != "--public-key" && option != "--channel")
            return Usage(("unknown option " + option).c_str());
        if (i + 1 >= argc) return Usage((option + " needs a value").c_str());
        if (option == "--public-key") {
            publicKey = argv[++i];
            publicKeyGiven = true;
        } else if (option == "--channel") {
            channel = argv[++i];
            channelGiven = true;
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
    // JSON is for scripts: its texts stay English, and so do the names it lists.
    if (json)
        SetPlayerLanguage("en");
    else
        ChoosePlayerLanguage(settings[3].c_str());
    ShowUtf8OnTerminal();
    if (!logPath.empty()) {
        if (!SetEventLog(logPath)) {
            std::fprintf(stderr, "updater: %s\n", PlayerText("cannot write the log " + logPath).c_str());
            return 2;
        }
    } else {
        SetEventLogFromEnvironment();
    }
    LogEvent("updater " + command + ", catalog " + settings[1]);

    // The list itself goes to standard output, so that scripts can read it; its status lines do not.
    ConsoleView view(command == "list" || json ? stderr : stdout);
    // With --json the document stands alone: what an unzip or a payload prints goes aside too.
    const int documentOutput = json ? SetStandardOutputAside() : -1;
    ConsoleBoxes boxes(view, answer);
    SetMessageBoxHandler(&boxes);
    int exitCode = 0;
    {
        ConsoleEngine engine(&view);
        UDINFO_DLLSAFE info = {settings[0].c_str(), settings[1].c_str(), settings[2].c_str(), settings[3].c_str(),
                               settings[4].c_str()};
        engine.Configure(info);
        if (stallSeconds > 0) engine.downloader.SetStallWindow(stallSeconds);
        if (channelGiven) engine.channel = channel;
        if (publicKeyGiven) {
            // A key asked for but missing must not quietly mean "no signature needed".
            std::FILE* key = std::fopen(publicKey.c_str(), "rb");
            if (!key) {
                std::fprintf(stderr, "updater: %s\n", PlayerText("cannot read the public key " + publicKey).c_str());
                SetMessageBoxHandler(nullptr);
                return 1;
            }
            std::fclose(key);
            engine.publicKeyPath = publicKey;
        }

        // Without a catalog nothing is asked of the network, so nothing it did not fetch can fail.
        const bool catalogAsked = !settings[1].empty();
        if (catalogAsked) engine.Refresh();
        // A refused catalog download reports nothing: list what is installed and downloaded.
        if (engine.state == ENGINE_IDLE) engine.Rebuild(std::string());
        if (!WaitWhileBusy(engine)) engine.catalogFetched = false;
        // The cause of a refusal; else the status the dialog would show after the catalog check,
        // "Invalid URL" from its box.
        const std::string reason = !catalogAsked                ? std::string()
                                   : !engine.lastReason.empty() ? engine.lastReason
                                   : !view.lastStatus.empty()   ? view.lastStatus
                                                                : view.lastProblem;
        if (catalogAsked && !engine.catalogFetched) {
            std::fprintf(stderr, "updater: %s\n", PlayerText("the update catalog could not be fetched").c_str());
            exitCode = 1;
        } else if (engine.catalogRefused) {
            std::fprintf(stderr, "updater: %s\n",
                         PlayerText("the update catalog failed its check and is not used").c_str());
            exitCode = 1;
        }

        nlohmann::ordered_json document;
        document["catalogFetched"] = engine.catalogFetched;
        document["catalogRefused"] = engine.catalogRefused;   // by its signature, serial or expiry
        document["reason"] = reason;
        // The slot this run judged rollout: by, else the one kept; null when none was drawn.
        const int slot = engine.rolloutSlot >= 0 ? engine.rolloutSlot : KeptRolloutSlot(engine.registryKey);
        document["rolloutSlot"] = slot >= 0 ? nlohmann::ordered_json(slot) : nlohmann::ordered_json();
        document["channel"] = engine.channel;
        if (command == "list" && json) {
            document["updates"] = nlohmann::ordered_json::array();
            for (int r = 0; r < engine.records.GetSize(); ++r)
                document["updates"].push_back(RecordJson(engine, *engine.records[r]));
        } else if (command == "list") {
            PrintList(engine);
        } else {
            // What each requested update came to before the installs: empty while it waits for them.
            std::vector<std::pair<std::string, std::string>> before(ids.size());
            for (size_t n = 0; n < ids.size(); ++n) {
                int id = ids[n];
                TUDRecord* record = engine.FindRecord(id);
                if (!record) {
                    before[n] = {"not listed", "no update " + std::to_string(id) + " is listed"};
                    std::fprintf(stderr, "updater: %s\n", PlayerText(before[n].second).c_str());
                    exitCode = 1;
                } else if (record->status == STATUS_INSTALLED) {
                    before[n] = {"installed already", "update " + std::to_string(id) + " is installed already"};
                    std::fprintf(stderr, "updater: %s\n", PlayerText(before[n].second).c_str());
                } else if (!engine.IsSelected(record) && !engine.Select(record, true)) {
                    std::string why = record->status == STATUS_FAILED ? record->description.str()
                                                                      : "an update it requires is missing or unusable";
                    const std::string line =
                            "update " + std::to_string(id) + " cannot be selected (" + PlayerText(why) + ")";
                    std::fprintf(stderr, "updater: %s\n", EscapeControls(PlayerText(line)).c_str());
                    before[n] = {"not selectable", why};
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
            if (json) {
                document["installs"] = nlohmann::ordered_json::array();
                for (size_t n = 0; n < ids.size(); ++n) {
                    const TUDRecord* record = engine.FindRecord(ids[n]);
                    nlohmann::ordered_json outcome;
                    outcome["id"] = ids[n];
                    if (!before[n].first.empty()) {
                        outcome["outcome"] = before[n].first;
                        outcome["message"] = before[n].second;
                    } else if (record && record->status == STATUS_INSTALLED) {
                        outcome["outcome"] = "installed";
                        outcome["message"] = "Successfully installed update: " + record->name;
                    } else {
                        outcome["outcome"] = "not installed";
                        outcome["message"] = record && record->status == STATUS_FAILED ? record->description
                                             : !engine.downloadMessage.empty()         ? engine.downloadMessage
                                                                                       : view.lastProblem;
                        // The cause the engine logged (a batch stops at its first failure, so
                        // the last cause is this update's); else what the player was told.
                        if (!engine.lastReason.empty())
                            outcome["reason"] = engine.lastReason;
                        else
                            outcome["reason"] = outcome["message"];
                    }
                    document["installs"].push_back(outcome);
                }
                document["updates"] = nlohmann::ordered_json::array();
                for (int r = 0; r < engine.records.GetSize(); ++r)
                    document["updates"].push_back(RecordJson(engine, *engine.records[r]));
            }
        }
        view.EndBar();
        if (json) {
            document["exitCode"] = exitCode;
            RestoreStandardOutput(documentOutput);
            PrintJson(document);
        }
    }
    SetMessageBoxHandler(nullptr);
    LogEvent("updater ends with exit code " + std::to_string(exitCode));
    SetEventLog(std::string());
    return exitCode;
}
