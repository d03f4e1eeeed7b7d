// PromptUpdater: the library's one export; runs the updater dialog for one call of the host.
#include "MoxUpdater/PromptUpdater.h"

#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit.h"

void PromptUpdater(UDINFO_DLLSAFE info)
{
    // A failure of the toolkit ends the call quietly: the host only sees a normal return.
    // Anything else (out of memory, a broken invariant) is not ours to hide.
    try {
        UpdaterDialog dialog;
        dialog.Run(info);
    } catch (const ToolkitException&) {
    }
}
