// The dialog's entry point under an internal C name, for the plain C export beside the C++ one.
#pragma once

#include "MoxUpdater/PromptUpdater.h"

#ifdef __cplusplus
extern "C" {
#endif

void MoxRunPromptUpdater(UDINFO_DLLSAFE info);

#ifdef __cplusplus
}
#endif
