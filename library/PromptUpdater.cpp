// The library's entry points: PromptUpdater runs the dialog, CheckForUpdates the refresh alone.
#include "MoxUpdater/PromptUpdater.h"
#include "library/EntryPoints.h"

#include "engine/PlayerLanguage.h"
#include "engine/UpdateEngine.h"
#include "platform/EventLog.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/PlayerTexts.h"
#include "platform/WorkerThread.h"
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstring>
#include <string>

namespace {

// Remembers whether the catalog arrived; nothing is shown.
class CheckEngine : public UpdateEngine {
public:
    // A check touches no installed file: an interrupted install waits for the next updater.
    explicit CheckEngine(IUpdaterView* view) : UpdateEngine(view) { recoverOnConfigure = false; }
    void OnFinished(DownloadResult result) override {
        if (state == ENGINE_FETCHING_CATALOG) catalogFetched = result.code == DOWNLOAD_OK;
        UpdateEngine::OnFinished(result);
    }
    bool catalogFetched = false;
};

// Keeps the status text the dialog would show last.
class CheckView : public IUpdaterView {
public:
    void ReportFailed(const std::string& text) override { status = text; }
    void ReportFinished(const std::string& text) override { status = text; }
    std::string status;
};

// A check must never stop the game with a box: every box is answered as closed.
class NoBoxes : public IMessageBoxHandler {
public:
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string&, MessageBoxButtons buttons,
                                  MessageBoxIcon) override {
        lastText = text;
        return buttons == MB_BUTTONS_YESNO ? MB_ANSWER_NO : MB_ANSWER_OK;
    }
    std::string lastText;   // what the dialog would have shown in a box
};

// Nothing thrown inside an export reaches the host: what was thrown is logged, the message-box
// handler the call found is put back (a dialog gone by unwinding leaves its own behind), and the
// call ends as a closed dialog or a failed check does. False when something was thrown.
// The log of MOXUPDATER_LOG is held open for the call (HoldEventLogFromEnvironment), also for
// the line that tells of an exception.
template <typename Body>
bool WithinExport(const char* entry, Body body) {
    IMessageBoxHandler* boxes = SetMessageBoxHandler(nullptr);
    SetMessageBoxHandler(boxes);
    struct LogHold {
        LogHold() { HoldEventLogFromEnvironment(); }
        ~LogHold() { ReleaseEventLog(); }
    } logHold;
    std::string what;
    try {
        body();
        return true;
    } catch (const std::exception& thrown) {
        what = thrown.what();
    } catch (...) {
        what = "something that is no std::exception";
    }
    SetMessageBoxHandler(boxes);
    try {
        LogEvent(std::string(entry) + ": stopped by an exception: " + what);
    } catch (...) {
        // Out of memory even for the line: the call still returns.
    }
    return false;
}

// The text, cut to the host's buffer, always ended by a zero.
void CopyReason(const std::string& text, char* reason, int size) {
    if (!reason || size <= 0) return;
    size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(reason, text.data(), length);
    reason[length] = '\0';
}

}   // namespace

extern "C" void MoxRunPromptUpdater(UDINFO_DLLSAFE info) {
    WithinExport("PromptUpdater", [&info] {
        LogEvent(std::string("PromptUpdater for ") + (info.programName ? info.programName : "") + ", catalog " +
                 (info.catalogUrl ? info.catalogUrl : ""));
        // A failure of the toolkit ends the call quietly: the host only sees a normal return.
        // Before the dialog exists: its layout is made in the player's language.
        ChoosePlayerLanguage(info.registryKey);
        try {
            UpdaterDialog dialog;
            dialog.Run(info);
        } catch (const ToolkitException& e) {
            LogEvent(std::string("PromptUpdater: the dialog's toolkit failed: ") + e.what());
        }
        LogEvent("PromptUpdater returns");
    });
}

void MOXUPDATER_CALL PromptUpdater(UDINFO_DLLSAFE info) { MoxRunPromptUpdater(info); }

namespace {

int Check(const UDINFO_DLLSAFE& info, std::string& reason) {
    LogEvent(std::string("CheckForUpdates for ") + (info.programName ? info.programName : "") + ", catalog " +
             (info.catalogUrl ? info.catalogUrl : ""));
    // The reason is the status line the dialog would show: in the player's language.
    ChoosePlayerLanguage(info.registryKey);
    NoBoxes boxes;
    IMessageBoxHandler* previous = SetMessageBoxHandler(&boxes);
    int count = -1;
    CheckView view;
    {
        CheckEngine engine(&view);
        engine.Configure(info);
        engine.Refresh();
        // The worker's reports come to this thread; the download's own limits end the wait.
        while (engine.state != ENGINE_IDLE && engine.downloader.IsRunning()) PumpMessages(200);
        // A catalog refused by its signature counts as not fetched: nothing of it is on offer.
        if (engine.catalogFetched && !engine.catalogRefused) count = engine.CountOutstanding();
    }
    SetMessageBoxHandler(previous);
    // A refresh that could not start said why in a box only ("Invalid URL").
    reason = PlayerText(view.status.empty() ? boxes.lastText : view.status);
    LogEvent("CheckForUpdates returns " + std::to_string(count));
    return count;
}

// A check stopped by an exception is a check that failed: -1, and the reason says so.
int RunCheck(const char* entry, const UDINFO_DLLSAFE& info, std::string& reason) {
    int count = -1;
    if (!WithinExport(entry, [&] { count = Check(info, reason); })) {
        count = -1;
        WithinExport(entry, [&] { reason = PlayerText("Program Error"); });
    }
    return count;
}

int RunCheck(const UDINFO_DLLSAFE& info, char* reason, int size) {
    std::string text;
    const int count = RunCheck("CheckForUpdates", info, text);
    CopyReason(text, reason, size);
    return count;
}

// One asynchronous check at a time; set from its start until just before its done is called.
std::atomic<bool> asyncRunning{false};

// The host's texts, copied at the call: the host may free them as soon as it returns.
struct AsyncCheck {
    std::string texts[5];
    MoxCheckDone done;
    void* context;
    UDINFO_DLLSAFE Info() const {
        return UDINFO_DLLSAFE{texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), texts[4].c_str()};
    }
};

std::string HostText(const char* text) { return text ? text : ""; }

int StartAsyncCheck(const UDINFO_DLLSAFE& info, MoxCheckDone done, void* context) {
    if (!done) {
        LogEvent("CheckForUpdatesAsync refused: no function to call when done");
        return -1;
    }
    bool idle = false;
    if (!asyncRunning.compare_exchange_strong(idle, true)) {
        LogEvent("CheckForUpdatesAsync refused: the check started before is still running");
        return -1;
    }
    auto* job = new AsyncCheck{{HostText(info.programName), HostText(info.catalogUrl), HostText(info.downloadFolder),
                                HostText(info.registryKey), HostText(info.installFolder)},
                               done,
                               context};
    WorkerThread thread;
    const bool started = thread.Start([job] {
        std::string reason;
        const int count = RunCheck("CheckForUpdatesAsync", job->Info(), reason);
        const MoxCheckDone call = job->done;
        void* const context = job->context;
        delete job;
        asyncRunning.store(false);
        call(count, reason.c_str(), context);
    });
    if (!started) {
        delete job;
        asyncRunning.store(false);
        LogEvent("CheckForUpdatesAsync refused: no thread could be started");
        return -1;
    }
    // Nobody joins it; leaving it keeps the library loaded for it, whatever the host unloads.
    thread.Leave();
    return 0;
}

}   // namespace

extern "C" int MOXUPDATER_CALL CheckForUpdates(UDINFO_DLLSAFE info) { return RunCheck(info, nullptr, 0); }

extern "C" int MOXUPDATER_CALL CheckForUpdatesWithReason(UDINFO_DLLSAFE info, char* reason, int size) {
    return RunCheck(info, reason, size);
}

extern "C" int MOXUPDATER_CALL CheckForUpdatesAsync(UDINFO_DLLSAFE info, MoxCheckDone done, void* context) {
    int started = -1;
    WithinExport("CheckForUpdatesAsync", [&] { started = StartAsyncCheck(info, done, context); });
    return started;
}
