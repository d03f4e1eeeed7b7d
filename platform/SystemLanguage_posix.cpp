// The user's language on POSIX: the locale variables that choose the language of messages.
#include "platform/PlayerTexts.h"

#include <cstdlib>

std::string SystemLanguageTag() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return std::string();
}
