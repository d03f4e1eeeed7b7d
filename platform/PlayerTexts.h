// The player's language: which one a run speaks, and every text the player sees in it, looked up by its English text.
#pragma once

#include <string>
#include <vector>

// One text of a table. English texts with %s (any text), %i (a whole number) or %f (a decimal
// number) are patterns: a finished English text that matches one is shown as its translation
// with the same parts put in, in the same order.
struct PlayerTextEntry {
    const char* english;
    const char* text;
};

// The codes of the languages with a table, "en" first: en de fr es it pt-BR pl ru ja zh-CN ko.
const std::vector<std::string>& PlayerLanguages();
// The code of the table for a language tag as people and systems write it ("de", "de_DE.UTF-8",
// "pt-BR", "pt_BR", "zh-Hans-CN", "ja-JP"); empty when no table fits ("C", "POSIX", "xx", "zh-TW").
std::string MatchPlayerLanguage(const std::string& tag);

// Sets the language of the process's texts (a code of PlayerLanguages(); anything else means
// English). Set once, before the first text is shown.
void SetPlayerLanguage(const std::string& code);
const std::string& PlayerLanguage();

// The English text in the player's language; a text that no entry matches (names, addresses,
// anything of the catalog's) comes back unchanged, and so does every text in English.
std::string PlayerText(const std::string& english);
std::string PlayerTextIn(const std::string& code, const std::string& english);

// Every English text of the tables, and a language's table (null for English and unknown codes);
// for the tests.
const std::vector<const char*>& PlayerTextKeys();
const std::vector<PlayerTextEntry>* PlayerTextTable(const std::string& code);

// The user's interface language as the system names it: on Windows GetUserDefaultUILanguage as a
// tag ("de-DE", "pt-BR"), on POSIX the first of LC_ALL, LC_MESSAGES and LANG that is set.
// Empty when the system says nothing.
std::string SystemLanguageTag();
