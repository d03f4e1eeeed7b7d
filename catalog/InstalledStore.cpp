// The installed-updates store: the registry value "InstalledUpdates" read into installed records and appended to.
#include "catalog/InstalledStore.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "platform/UpdaterLock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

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

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Calls each(id, nameToken, length) for every entry, oldest first; the name is still quoted, so
// a reader that only counts builds no text. The store grows with every install and is read
// in one pass, its tokens taken where they lie; the tokens are the text tokenizer's: an entry
// opens at any "(", its id is the next run of non-blanks, its name the run after that, in
// which a quote spans up to the next quote. The updater writes " (id "name")": every gap is a
// character or two, so plain loops beat a search call, and the id is taken as the walk passes.
template <typename Each>
void ForEachEntry(const std::string& value, Each each) {
    const char* p = value.data();
    const char* const end = p + value.size();
    while (p < end) {
        // Anything up to the next opening parenthesis is skipped.
        while (p < end && *p != '(') ++p;
        if (p == end) return;
        ++p;
        while (p < end && IsBlank(*p)) ++p;
        // TextToInt's reading of the run: a minus, then digits up to any other character, wrapping at 32 bits.
        const bool numbered = p < end && ((*p >= '0' && *p <= '9') || *p == '-');
        const bool negative = numbered && *p == '-';
        const char* digit = p + (negative ? 1 : 0);
        uint32_t number = 0;
        for (; digit < end && *digit >= '0' && *digit <= '9'; ++digit) number = number * 10u + uint32_t(*digit - '0');
        p = digit;
        while (p < end && !IsBlank(*p)) ++p;
        while (p < end && IsBlank(*p)) ++p;
        const char* const name = p;
        while (p < end && !IsBlank(*p)) {
            if (*p == '"') {
                ++p;
                while (p < end && *p != '"') ++p;
                if (p < end) ++p;
                break;
            }
            ++p;
        }
        // An entry without a number names no update.
        if (numbered) each(static_cast<int>(negative ? 0u - number : number), name, static_cast<int>(p - name));
    }
}

// One entry as the updater writes it. The reader ends a name at its first double quote; storing
// the rest would let a name from a package add entries of its own to the store.
void AppendEntryText(std::string& text, int id, const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%i", id);
    text += " (";
    text += number;
    text += " \"";
    text += name.substr(0, name.find('"'));
    text += "\")";
}

}   // namespace

const char* const STORE_UNREADABLE_TEXT = "The list of installed updates could not be read.";

bool ReadInstalledStore(const std::string& registryKey, const RecordLookup& find, const RecordSink& add) {
    RegistryKey key = StoreKey(registryKey);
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
    ForEachEntry(text, [&](int id, const char* name, int length) {
        if (find(id)) return;
        TUDRecord* record = new TUDRecord(STATUS_INSTALLED);
        record->MarkInstalled(UnquotedText(name, length), id);
        add(record);
    });
    return true;
}

int CountInstalledEntries(const std::string& registryKey, int id) {
    RegistryKey key = StoreKey(registryKey);
    std::string text;
    bool missing = false;
    if (!ReadStoreText(key, text, missing)) return -1;
    int count = 0;
    ForEachEntry(text, [&](int entry, const char*, int) { count += entry == id; });
    return count;
}

void TidyInstalledStore(const std::string& registryKey) {
    RegistryKey key = StoreKey(registryKey);
    RegistryRemoveStaleTemporaries(key.Root(), key.Path());
}

SysResult AppendInstalledEntry(const std::string& registryKey, int id, const std::string& name) {
    RegistryKey key = StoreKey(registryKey);
    std::string text;
    bool missing = false;
    // A store that cannot be read is never replaced: that would erase the history it holds.
    if (!ReadStoreText(key, text, missing))
        return SysResult::Refused(SYS_OTHER, "append to the store", key.Path(), "the store cannot be read");
    AppendEntryText(text, id, name);
    return key.SetString(INSTALLED_VALUE, std::move(text));
}

void CarryOverInstalledStore(const std::string& registryKey) {
    StoreKey(registryKey).CarryOverText(INSTALLED_VALUE, [](const std::string* kept, const std::string& older) {
        std::string merged = kept ? *kept : std::string();
        std::set<int> listed;
        ForEachEntry(merged, [&](int id, const char*, int) { listed.insert(id); });
        // An update the older list holds more than once keeps every entry: they count installs.
        ForEachEntry(older, [&](int id, const char* name, int length) {
            if (!listed.count(id)) AppendEntryText(merged, id, UnquotedText(name, length));
        });
        return merged;
    });
}
