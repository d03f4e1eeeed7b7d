/* PromptUpdater under its plain C name, compiled as C so that the public header is too. */
#include "MoxUpdater/PromptUpdater.h"
#include "library/EntryPoints.h"

void MOXUPDATER_CALL PromptUpdater(UDINFO_DLLSAFE info) { MoxRunPromptUpdater(info); }
