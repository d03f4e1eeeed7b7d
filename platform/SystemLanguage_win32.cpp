// The user's language on Windows: the interface language, as a tag of the languages we have tables for.
#include "platform/PlayerTexts.h"

#include <windows.h>

std::string SystemLanguageTag() {
    const LANGID id = GetUserDefaultUILanguage();
    const int sub = SUBLANGID(id);
    switch (PRIMARYLANGID(id)) {
    case LANG_ENGLISH: return "en";
    case LANG_GERMAN: return "de";
    case LANG_FRENCH: return "fr";
    case LANG_SPANISH: return "es";
    case LANG_ITALIAN: return "it";
    case LANG_PORTUGUESE: return sub == SUBLANG_PORTUGUESE_BRAZILIAN ? "pt-BR" : "pt-PT";
    case LANG_POLISH: return "pl";
    case LANG_RUSSIAN: return "ru";
    case LANG_JAPANESE: return "ja";
    case LANG_KOREAN: return "ko";
    // Traditional Chinese (Taiwan, Hong Kong, Macao) has no table of its own yet: English then.
    case LANG_CHINESE: return sub == SUBLANG_CHINESE_SIMPLIFIED || sub == SUBLANG_CHINESE_SINGAPORE ? "zh-CN" : "zh-TW";
    default: return std::string();
    }
}
