// The player's language: the settings' "Language" value, then MOXUPDATER_LANG, then the system's language.
#include "engine/PlayerLanguage.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "platform/EventLog.h"
#include "platform/PlayerTexts.h"

#include <cstdlib>

std::string ChoosePlayerLanguage(const char* registryKey) {
    // The key as the engine's Configure makes it.
    std::string key = EnsureTrailingSeparator(MoxStr(std::string(registryKey ? registryKey : ""))).Str();
    if (key.empty() || !IsPathSeparator(key[0])) key.insert(0, "/");
    std::string fromSettings;
    StoreKey(key).ReadSetting("Language", fromSettings);
    const char* fromEnvironment = std::getenv("MOXUPDATER_LANG");
    // A source that names no language we have falls through to the next.
    std::string code;
    for (const std::string& tag :
         {fromSettings, std::string(fromEnvironment ? fromEnvironment : ""), SystemLanguageTag()}) {
        if (tag.empty()) continue;
        code = MatchPlayerLanguage(tag);
        if (!code.empty()) break;
    }
    if (code.empty()) code = "en";
    SetPlayerLanguage(code);
    if (code != "en") LogEvent("texts in " + code);
    return code;
}
