// The installed-updates store: the registry value "InstalledUpdates" read into installed records and appended to.
#include "catalog/InstalledStore.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const INSTALLED_VALUE = "InstalledUpdates";

}  // namespace

void ReadInstalledStore(const std::string& registryKey, const RecordLookup& find, const RecordSink& add) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    // A cursor over the whole value: the store grows with every install and is read in one
    // pass, its tokens taken apart where they lie.
    MoxStrCursor rest{MoxStr(key.GetString(INSTALLED_VALUE, std::string()))};
    const char* const opening[] = {"(", nullptr};
    const char* const none[] = {nullptr};
    const char* text = rest.Text();
    while (!rest.AtEnd()) {
        // Anything up to the next opening parenthesis is skipped.
        int length = 0;
        int at = rest.NextTokenAt(0, opening, length);
        if (!(length == 1 && text[at] == '(')) continue;
        int id = 0;
        at = rest.NextTokenAt(0, none, length);
        bool numbered = TextToInt(text + at, length, id);
        at = rest.NextTokenAt(1, none, length);
        std::string name = UnquotedText(text + at, length);
        // An entry without a number names no update.
        if (!numbered || find(id)) continue;
        TUDRecord* record = new TUDRecord(STATUS_INSTALLED);
        record->MarkInstalled(name, id);
        add(record);
    }
}

void AppendInstalledEntry(const std::string& registryKey, int id, const std::string& name) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    std::string text = key.GetString(INSTALLED_VALUE, std::string());
    char number[16];
    std::snprintf(number, sizeof number, "%i", id);
    text += " (";
    text += number;
    text += " \"";
    // The reader ends a name at its first double quote; storing the rest would let a name
    // from a package add entries of its own to the store.
    text += name.substr(0, name.find('"'));
    text += "\")";
    key.SetString(INSTALLED_VALUE, text);
}
