// The library's entry points: PromptUpdater runs the dialog, CheckForUpdates the refresh alone.
#include "MoxUpdater/PromptUpdater.h"
#include "library/EntryPoints.h"

#include "engine/PlayerLanguage.h"
#include "engine/UpdateEngine.h"
#include "platform/EventLog.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/PlayerTexts.h"
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit.h"

#include <algorithm>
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
template <typename Body>
bool WithinExport(const char* entry, Body body) {
    IMessageBoxHandler* boxes = SetMessageBoxHandler(nullptr);
    SetMessageBoxHandler(boxes);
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
        SetEventLog(std::string());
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
        SetEventLogFromEnvironment();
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
        SetEventLog(std::string());   // the host may unload the library next
    });
}

void MOXUPDATER_CALL PromptUpdater(UDINFO_DLLSAFE info) { MoxRunPromptUpdater(info); }

namespace {

int Check(const UDINFO_DLLSAFE& info, char* reason, int size) {
    SetEventLogFromEnvironment();
    LogEvent(std::string("CheckForUpdates for ") + (info.programName ? info.programName : "") + ", catalog " +
             (info.catalogUrl ? info.catalogUrl : ""));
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
    CopyReason(view.status.empty() ? boxes.lastText : view.status, reason, size);
    LogEvent("CheckForUpdates returns " + std::to_string(count));
    SetEventLog(std::string());
    return count;
}

// A check stopped by an exception is a check that failed: -1, and the reason says so.
int RunCheck(const UDINFO_DLLSAFE& info, char* reason, int size) {
    int count = -1;
    if (!WithinExport("CheckForUpdates", [&] { count = Check(info, reason, size); })) {
        count = -1;
        WithinExport("CheckForUpdates", [&] { CopyReason(PlayerText("Program Error"), reason, size); });
    }
    return count;
}

}   // namespace

extern "C" int MOXUPDATER_CALL CheckForUpdates(UDINFO_DLLSAFE info) { return RunCheck(info, nullptr, 0); }

extern "C" int MOXUPDATER_CALL CheckForUpdatesWithReason(UDINFO_DLLSAFE info, char* reason, int size) {
    return RunCheck(info, reason, size);
}
