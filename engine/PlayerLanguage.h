// The language a run shows its texts in, chosen from the game's settings, the environment and the system.
#pragma once

#include <string>

// Chooses and sets the player's language (platform/PlayerTexts.h) and returns its code: the
// string value "Language" under the settings' registry key when it names a language we have a
// table for, else MOXUPDATER_LANG ("de", "pt-BR", ...), else the user's interface language,
// else English. registryKey is the key as the host gives it (UDINFO_DLLSAFE::registryKey).
std::string ChoosePlayerLanguage(const char* registryKey);
