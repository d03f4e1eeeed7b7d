// The installed-updates store: the registry value "InstalledUpdates" read into installed records and appended to.
#include "catalog/InstalledStore.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "platform/UpdaterLock.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const INSTALLED_VALUE = "InstalledUpdates";

// The store's text; false when the value is there but cannot be read. missing tells a value
// that is not there at all (its text is then empty).
bool ReadStoreText(RegistryKey& key, std::string& text, bool& missing) {
    text.clear();
    RegistryRead read = key.ReadString(INSTALLED_VALUE, text);
    missing = read == RegistryRead::Missing;
    return read != RegistryRead::Unreadable;
}

// Calls each(id, name) for every entry, oldest first.
template <typename Each>
void ForEachEntry(const std::string& value, Each each) {
    // A cursor over the whole value: the store grows with every install and is read in one
    // pass, its tokens taken apart where they lie.
    MoxStrCursor rest{MoxStr(value)};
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
        if (numbered) each(id, name);
    }
}

}  // namespace

const char* const STORE_UNREADABLE_TEXT = "The list of installed updates could not be read.";

bool ReadInstalledStore(const std::string& registryKey, const RecordLookup& find, const RecordSink& add) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    std::string text;
    bool missing = false;
    if (!ReadStoreText(key, text, missing)) return false;
    // The first run creates it empty, under the lock: an updater that is writing its first
    // entry meanwhile would otherwise lose it to the empty text.
    if (missing) {
        UpdaterLock lock;
        std::string again;
        if (lock.TryAcquire(registryKey) && key.ReadString(INSTALLED_VALUE, again) == RegistryRead::Missing)
            key.SetString(INSTALLED_VALUE, std::string());
    }
    ForEachEntry(text, [&](int id, const std::string& name) {
        if (find(id)) return;
        TUDRecord* record = new TUDRecord(STATUS_INSTALLED);
        record->MarkInstalled(name, id);
        add(record);
    });
    return true;
}

int CountInstalledEntries(const std::string& registryKey, int id) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    std::string text;
    bool missing = false;
    if (!ReadStoreText(key, text, missing)) return -1;
    int count = 0;
    ForEachEntry(text, [&](int entry, const std::string&) { count += entry == id; });
    return count;
}

void TidyInstalledStore(const std::string& registryKey) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    RegistryRemoveStaleTemporaries(RegistryRoot::LocalMachine, key.Path());
}

bool AppendInstalledEntry(const std::string& registryKey, int id, const std::string& name) {
    RegistryKey key(registryKey, RegistryRoot::LocalMachine);
    std::string text;
    bool missing = false;
    // A store that cannot be read is never replaced: that would erase the history it holds.
    if (!ReadStoreText(key, text, missing)) return false;
    char number[16];
    std::snprintf(number, sizeof number, "%i", id);
    text += " (";
    text += number;
    text += " \"";
    // The reader ends a name at its first double quote; storing the rest would let a name
    // from a package add entries of its own to the store.
    text += name.substr(0, name.find('"'));
    text += "\")";
    return key.SetString(INSTALLED_VALUE, text);
}
