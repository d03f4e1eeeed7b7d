// What the updtool commands share: exit codes, argument parsing, package reading, texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

const int EXIT_OK = 0;
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;
const int CATALOG_LINE_LIMIT = 1023;   // longer catalog lines are read in pieces

// A usage error (with the usage text) or a failure on standard error; they answer the exit code.
int UsageError(const std::string& message);
int Failure(const std::string& message);

std::string Hex(uint32_t value);
bool ParseInt(const std::string& text, int32_t& value);
bool ParseIdList(const std::string& text, std::vector<int32_t>& ids);
bool ParseInstallType(const std::string& text, int32_t& type);
std::string InstallTypeText(int32_t type);
std::string JoinIds(const std::vector<int32_t>& ids);

// Options of the form "--key VALUE" or "--key=VALUE", and positional arguments.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};
bool ParseArguments(int argc, char** argv, int first, const std::vector<std::string>& known, Arguments& args,
                    std::string& error);

bool FileSize(const std::string& path, uint64_t& size);
bool ReplaceFile(const std::string& from, const std::string& to);

// What a package holds, read without extracting anything, and whether the updater accepts it.
struct PackageInfo {
    std::string name, description, destination, sizeText, storedFileName;
    int32_t id = -1;
    uint32_t crc = 0;
    int32_t installType = 0;
    std::vector<int32_t> requires;
    bool hasPayload = false;
    uint64_t payloadOffset = 0;
    uint32_t payloadLength = 0;
    bool fileNameBeforePayload = false;
    uint64_t payloadBytes = 0;   // bytes actually in the file
    uint32_t payloadCrc = 0;
    std::string problem;   // empty when the updater would accept the package
    std::string sha256;   // of the whole file, when asked for (hex)
    uint64_t bytes = 0;   // the file's length, when the digest was asked for
};

// False when the file is no update package at all (problem says why). Without checkPayload
// the payload is not read, and only the package's structure is judged.
// With digest, the SHA-256 and length of the whole file come in the same pass.
bool ReadPackage(const std::string& path, PackageInfo& info, bool checkPayload = true, bool digest = false);

// A value that a catalog line can carry between double quotes.
bool CatalogSafe(const std::string& key, const std::string& value, std::string& problem);

// The further commands, each in a file of its own.
int CatalogCommand(int argc, char** argv);
int LintCommand(int argc, char** argv);
int PatchCommand(int argc, char** argv);
// A patch package's files, one line each (PatchCommand.cpp); false when its archive is refused.
bool PrintPatchFiles(const std::string& path, const PackageInfo& info);
// The entry's patch keys, put before its closing brace.
void AppendPatchLines(std::vector<std::string>& lines, const std::string& url, const std::string& sha256,
                      uint64_t bytes);
// The same for the patch package at patchPath, checked to be a patch of full's id.
bool PatchEntryLines(const PackageInfo& full, const std::string& patchPath, const std::string& url,
                     std::vector<std::string>& lines, std::string& problem);
// For lint: the catalog keys of a patch and their values' problems (empty when good).
bool IsPatchKey(const std::string& key);
std::string PatchKeyProblem(const std::string& key, const std::string& value);
// For lint --packages: what is wrong with an entry's patch keys against the patch package
// (found: the package its patch: url names, or null).
std::vector<std::string> PatchKeyFindings(const PackageInfo& full, const std::map<std::string, std::string>& keys,
                                          const std::string& foundPath);

// Why pack refuses a package that could never install (empty when it can): an install type
// other than 1 to 4, a requirement on its own id, a misspelt or cut "<INSTALLDIR>".
std::string PackRefusal(int32_t id, const std::vector<int32_t>& requires, int32_t installType,
                        const std::string& destination);
// Why an unzip install of the archive (or of those bytes of the file) could never succeed, as
// words that follow "the payload": not a zip archive, or an entry no install can extract. Empty
// when it can.
std::string UnzipRefusal(const std::string& path, uint64_t start = 0, uint64_t length = UINT64_MAX);
// A refused request: one line on standard error, the usage exit code, no usage text.
int Refused(const std::string& message);

// A path with every character outside A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string PercentEncodePath(const std::string& path);
// The lines of one catalog entry for a package (sha256: and bytes: when a digest is given);
// false with the problem when a catalog could not carry it.
bool CatalogEntryLines(const PackageInfo& info, const std::string& url, const std::string& sha256, uint64_t bytes,
                       std::vector<std::string>& lines, std::string& problem);

// Orders ids so that the ones they require come first (the lowest ready id next). Ids that lie
// on a cycle of requirements go to onCycle, ids that only wait on such a cycle to blocked.
// Requirements of ids outside the map are not followed.
void OrderByRequirements(const std::map<int32_t, std::vector<int32_t>>& requires, std::vector<int32_t>& order,
                         std::vector<int32_t>& onCycle, std::vector<int32_t>& blocked);

// Every .upd file in a folder (ending in a separator) and below, by path inside it ("/" between
// parts), each folder's names sorted.
struct FoundPackage {
    std::string relative;
    std::string path;
};
void FindPackages(const std::string& folder, std::vector<FoundPackage>& found);

// The texts file a studio keeps (docs/PUBLISHING.md): entries as a catalog's, holding ID: and
// name.LANG: / desc.LANG: lines; any other catalog key is passed over, so a catalog is one too.
struct TranslatedText {
    int line = 0;
    std::string key;   // "name.de", "desc.pt-BR": the base and the language the reader takes it for
    std::string text;   // the line as written, without its leading blanks
};
struct TextsProblem {
    int line;
    int32_t id;   // of the entry it stands in; -1 outside one, or in one without an id
    std::string text;
};
struct TextsFile {
    std::map<int32_t, std::vector<TranslatedText>> byId;   // in file order, one per key
    std::vector<TextsProblem> problems;   // by line: what a player would not see as written
};
// False when the file cannot be read.
bool ReadTextsFile(const std::string& path, TextsFile& texts);
// Adds text to an entry's texts, in the place of one of the same key.
void MergeText(std::vector<TranslatedText>& texts, TranslatedText text);
std::vector<std::string> TextLines(const std::vector<TranslatedText>& texts);
// One update's texts in the texts file at path: the languages it has and, with lines, its text
// lines put into that entry's lines after desc:. Answers the problems of that update's texts,
// one line each ("texts.txt:7: ..."), or that the file cannot be read.
std::vector<std::string> UpdateTexts(const std::string& path, int32_t id, std::vector<std::string>& languages,
                                     std::vector<std::string>* lines = nullptr);
