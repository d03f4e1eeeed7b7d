// PromptUpdater: the library's one export; runs the updater dialog for one call of the host.
#include "MoxUpdater/PromptUpdater.h"

#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit.h"
#include "platform/EventLog.h"

void PromptUpdater(UDINFO_DLLSAFE info)
{
    SetEventLogFromEnvironment();
    LogEvent(std::string("PromptUpdater for ") + (info.programName ? info.programName : "") + ", catalog " +
             (info.catalogUrl ? info.catalogUrl : ""));
    // A failure of the toolkit ends the call quietly: the host only sees a normal return.
    // Anything else (out of memory, a broken invariant) is not ours to hide.
    try {
        UpdaterDialog dialog;
        dialog.Run(info);
    } catch (const ToolkitException&) {
        LogEvent("PromptUpdater: the dialog's toolkit failed");
    }
    LogEvent("PromptUpdater returns");
    SetEventLog(std::string());   // the host may unload the library next
}
